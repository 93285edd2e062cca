// What the survey found in the image (kestrix-image --survey), and the plan
// the put-back follows: the survey's options, each to be ticked, or a plan
// file's, all ticked, as kestrix-image --plan reads them.
'use strict';

// eslint-disable-next-line no-unused-vars
function pageSurvey(page) {
  const { state, $, view } = page;

  // A plan's options, one a line, with the comment after each.
  function planOf(text, name, fromFile) {
    const lines = [];
    for (const raw of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
      const [option, ...note] = raw.split('#');
      if (option.trim() === '') continue;
      lines.push({ option: option.trim(), note: note.join('#').trim(), ticked: fromFile });
    }
    return { name, fromFile, lines };
  }

  // The ticked lines, as a plan kestrix-image --plan reads: under the
  // page's own fields, as under its command line.
  function planText() {
    if (!state.plan) return null;
    const text = state.plan.lines.filter((l) => l.ticked).map((l) => `${l.option}\n`).join('');
    return text === '' ? null : { text, name: state.plan.name };
  }

  // A plan line ticked or not. The room and its fill go together, and into
  // the fields, where the translator sees them.
  function tick(line, ticked) {
    line.ticked = ticked;
    const option = line.option.split(/\s+/)[0];
    if (option === 'room-to' || option === 'fill') {
      for (const other of state.plan.lines) {
        if (/^(room-to|fill)\s/.test(other.option)) other.ticked = ticked;
      }
      const room = state.plan.lines.find((l) => l.option.startsWith('room-to'));
      const fill = state.plan.lines.find((l) => l.option.startsWith('fill'));
      state.form.roomTo = ticked && room ? room.option.split(/\s+/)[1] : '';
      if (fill) state.form.fill = ticked ? fill.option.split(/\s+/)[1] : '0x00';
    }
    page.putBack.start();
  }

  // The facts are made again for each survey, the plan's lines for each
  // plan; a line ticked keeps its box, and the box its focus.
  const memo = { facts: [], lines: [] };
  function show() {
    const hidden = !state.survey && !(state.plan && state.plan.fromFile);
    view.hide('survey', hidden);
    view.disable('save-plan', !state.survey);
    if (hidden) return;
    view.text('survey-name', state.image ? state.image.name : 'the image');
    if (page.changed(memo.facts, [state.survey])) {
      const facts = [];
      for (const line of state.survey ? state.survey.text.split('\n') : []) {
        if (!line.startsWith('# ') || line.startsWith('# kestrix-image plan')) continue;
        const item = document.createElement('li');
        item.textContent = line.slice(2);
        facts.push(item);
      }
      $('survey-facts').replaceChildren(...facts);
    }
    view.text('plan-legend', state.plan && state.plan.fromFile
      ? `For the put-back, from ${state.plan.name}` : 'For the put-back, from the survey');
    if (page.changed(memo.lines, [state.plan])) {
      const labels = [];
      for (const line of state.plan ? state.plan.lines : []) {
        const label = document.createElement('label');
        label.className = 'check';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.addEventListener('change', () => tick(line, box.checked));
        const code = document.createElement('code');
        code.textContent = line.option;
        label.append(box, code, line.note ? ` (${line.note})` : '');
        labels.push(label);
      }
      $('plan-lines').replaceChildren(...labels);
    }
    const boxes = $('plan-lines').querySelectorAll('input');
    (state.plan ? state.plan.lines : []).forEach((line, k) => { boxes[k].checked = line.ticked; });
  }

  return { planOf, planText, show };
}
