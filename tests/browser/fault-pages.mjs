// fault-pages.mjs - check-page.mjs must catch each fault it exists for:
// small pages, written here, each with one fault, and one sound page.
//
//   node fault-pages.mjs SCRATCH-DIR
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const scratch = resolve(process.argv[2] || '.');
mkdirSync(scratch, { recursive: true });
const checker = join(dirname(fileURLToPath(import.meta.url)), 'check-page.mjs');
const svg = '<svg width="100" height="50"><rect width="80" height="30" fill="teal"/></svg>';
const png1x1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// Every page but one opens with a verdict box, as the report's pages do
const verdict = '<div class="verdict"><h2>Verdict: passes</h2></div>';

const cases = [
  { name: 'no-verdict', body: svg, fails: 'the page has no verdict box', noVerdict: true },
  { name: 'sound', body: svg + `<img src="data:image/png;base64,${png1x1}">`, fails: null },
  { name: 'console-error', body: svg + '<script>console.error("boom")</script>', fails: 'console error: boom' },
  { name: 'exception', body: svg + '<script>null.x</script>', fails: 'uncaught exception' },
  { name: 'remote-image', body: svg + '<img src="http://example.invalid/a.png">', fails: 'request leaving the page: http://example.invalid/a.png' },
  { name: 'remote-fetch', body: svg + '<script>fetch("https://example.invalid/data").catch(() => {})</script>', fails: 'request leaving the page' },
  { name: 'sibling-file', body: svg + '<img src="other.png">', fails: 'request leaving the page' },
  { name: 'broken-picture', body: svg + '<img alt="lobe" src="data:image/png;base64,AAAA">', fails: 'picture 0 (lobe) did not render' },
  { name: 'empty-svg', body: '<svg width="100" height="50"></svg>', fails: 'svg 0 has nothing drawn' },
  { name: 'empty-canvas', body: svg + '<canvas width="40" height="40"></canvas>', fails: 'canvas 0 is empty' },
  { name: 'no-figure', body: '<p>words only</p>', fails: 'holds no figure' },
  { name: 'wide-printed-table', fails: 'wider than the page',
    body: svg + '<table><tr><td style="white-space: nowrap">' + 'a cell that will not wrap '.repeat(40) + '</td></tr></table>' },
  { name: 'hint-in-print', fails: 'a hover hint is shown', body: svg + '<p class="hint">Hover over a point to read it.</p>' },
  { name: 'silent-cells', fails: 'picture lobe reads out no cell',
    body: `<img alt="lobe" data-cells='[{"name":"traced","left":0,"top":0,"width":1,"height":1}]' src="data:image/png;base64,${png1x1}">` },
];

let failed = 0;
for (const c of cases) {
  const page = join(scratch, c.name + '.html');
  writeFileSync(page, `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${c.name}</title></head><body>${c.noVerdict ? '' : verdict}${c.body}</body></html>`);
  const run = spawnSync(process.execPath, [checker, page, join(scratch, c.name + '.png'), scratch], { encoding: 'utf8' });
  const passed = run.status === 0;
  const ok = c.fails === null ? passed : !passed && run.stderr.includes(c.fails);
  if (!ok) {
    failed++;
    console.error(`case ${c.name}: expected ${c.fails === null ? 'a pass' : 'a failure naming "' + c.fails + '"'}, ` +
      `got status ${run.status}\n${run.stdout}${run.stderr}`);
  }
}
console.log(failed ? `${failed} of ${cases.length} cases wrong` : 'every case caught as expected');
process.exit(failed ? 1 : 0);
