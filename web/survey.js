// What the survey found in the image (kestrix-image --survey), and the plan
// the put-back follows: the survey's options, each to be ticked, or a plan
// file's, all ticked, as kestrix-image --plan reads them.
'use strict';

// eslint-disable-next-line no-unused-vars
function pageSurvey(page) {
  const { state, $, view } = page;

  // A plan's options, one a line, with the comment after each: all
  // ticked, from the survey as from a plan file, for they are what the
  // put-back will use.
  function planOf(text, name, fromFile) {
    const lines = [];
    for (const raw of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
      const [option, ...note] = raw.split('#');
      if (option.trim() === '') continue;
      lines.push({ option: option.trim(), note: note.join('#').trim(), ticked: true });
    }
    return { name, fromFile, lines };
  }

  // A plan line's option and value: ["room-to", "0x0E858B"].
  const parts = (line) => {
    const space = line.option.search(/\s/);
    return space < 0 ? [line.option, ''] : [line.option.slice(0, space), line.option.slice(space).trim()];
  };
  const valueOf = (plan, name) => {
    const line = plan && plan.lines.find((l) => parts(l)[0] === name);
    return line ? parts(line)[1] : null;
  };

  // How many lines the survey found the script to hold (its script-lines),
  // or 0 when it found no end.
  function scriptLines() {
    const n = state.survey ? Number(valueOf(state.survey.plan, 'script-lines')) : 0;
    return Number.isInteger(n) && n > 0 ? n : 0;
  }

  // Where the free room the survey found after the script ends (its
  // room-to), or null.
  const surveyRoom = () => (state.survey ? valueOf(state.survey.plan, 'room-to') : null);

  // The pointer tables of the plan (its options whose value is a table or
  // a split table), each with its place and its count of entries, ticked
  // or not: "0x010000,34,3,lorom", "LO,HI[,BANK],COUNT,MAP".
  function tables() {
    const found = [];
    for (const line of state.plan ? state.plan.lines : []) {
      const [name, value] = parts(line);
      const form = (page.options.find((o) => o.name === name) || {}).value;
      if (form !== 'table' && form !== 'split') continue;
      const fields = value.split(',');
      const numeric = (f) => /^(0x[0-9A-Fa-f]+|\d+)$/.test(f || '');
      const count = form === 'table' ? fields[1] : numeric(fields[3]) ? fields[3] : fields[2];
      found.push({ at: fields[0], count: Number(count), ticked: line.ticked });
    }
    return found;
  }

  // The plan the put-back follows from now on. Its room and fill go into
  // the fields, where the translator sees them, unless a room was typed.
  function usePlan(plan) {
    state.plan = plan;
    if (!state.form.roomTyped) roomIntoFields();
  }

  function roomIntoFields() {
    const room = state.plan.lines.find((l) => parts(l)[0] === 'room-to');
    const fill = state.plan.lines.find((l) => parts(l)[0] === 'fill');
    const ticked = room ? room.ticked : fill && fill.ticked;
    state.form.roomTo = ticked && room ? parts(room)[1] : '';
    state.form.fill = ticked && fill ? parts(fill)[1] : '0x00';
    state.form.roomTyped = false;
  }

  // The ticked lines, as a plan kestrix-image --plan reads: under the
  // page's own fields, as under its command line.
  function planText() {
    if (!state.plan) return null;
    const text = state.plan.lines.filter((l) => l.ticked).map((l) => `${l.option}\n`).join('');
    return text === '' ? null : { text, name: state.plan.name };
  }

  // A plan line ticked or not. The room and its fill go together, and into
  // the fields.
  function tick(line, ticked) {
    line.ticked = ticked;
    const option = parts(line)[0];
    if (option === 'room-to' || option === 'fill') {
      for (const other of state.plan.lines) {
        if (/^(room-to|fill)$/.test(parts(other)[0])) other.ticked = ticked;
      }
      roomIntoFields();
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

  return { planOf, planText, usePlan, scriptLines, surveyRoom, tables, show };
}
