// What the page's tests (page_test.mjs, editor_test.mjs) share.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The bytes a click on `button` hands to a download, taken from the Blob
// the page makes for it (Firefox has no DevTools download control).
export async function savedBlob(page, button) {
  await page.evaluate(() => {
    window.savedBlob = undefined;
    if (!window.madeURL) window.madeURL = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.savedBlob = blob; return window.madeURL(blob); };
  });
  await page.click(button);
  await page.waitForFunction(() => window.savedBlob);
  const base64 = await page.evaluate(() => new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
    reader.readAsDataURL(window.savedBlob);
  }));
  return Buffer.from(base64, 'base64');
}

const axeSource = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules',
                                            'axe-core', 'axe.min.js'), 'utf8');

// axe-core's WCAG 2.2 A and AA rules over the page as it stands.
export async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
    });
    return r.violations.map((v) => `${v.id}: ${v.nodes.length} (${v.nodes[0].target.join(' ')})`);
  });
}
