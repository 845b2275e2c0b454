// check-page.mjs - open an HTML page in headless Chromium, from a file URL
// with the network shut, and fail on anything a reader would miss.
//
//   node check-page.mjs PAGE.html SCREENSHOT.png SCRATCH-DIR
//
// Fails (exit 1, with every finding listed) on a console error or an
// uncaught exception, on any request for something other than the page
// itself or a data: URI, on a picture that did not decode, and on an SVG
// or canvas with nothing drawn, and on a picture carrying its cells
// (data-cells) that reads out none under the pointer. Saves a full-page screenshot either way.
// Then, printed (print media, the width of an A4 page inside its margins): fails on a table,
// picture, plot or preformatted block wider than the page, on a hover hint still shown, and on
// a bin that does not start a new page;
// saves the page as PDF beside the screenshot.
// Drives Chromium over its DevTools protocol on a pipe, with Node's own
// modules only; Chromium is the one found on PATH (or in $CHROMIUM).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [page, screenshot, scratch] = process.argv.slice(2);
if (!page || !screenshot || !scratch) {
  console.error('usage: node check-page.mjs PAGE.html SCREENSHOT.png SCRATCH-DIR');
  process.exit(2);
}
// Seconds before the page counts as hung.
const TimeoutSeconds = 60;

const chromium = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
  .toString().trim();
const profile = mkdtempSync(join(resolve(scratch), 'chromium-profile-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-extensions', '--disable-default-apps',
  `--user-data-dir=${profile}`, '--remote-debugging-pipe',
  // Every request that is not for a file goes to a proxy that does not exist
  '--proxy-server=http://127.0.0.1:9', '--proxy-bypass-list=<-loopback>', 'about:blank'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // root alone cannot use the sandbox

const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let browserLog = '';
browser.stderr.on('data', (d) => { browserLog += d; });
const toBrowser = browser.stdio[3], fromBrowser = browser.stdio[4];

// The protocol: NUL-terminated JSON messages, answers matched by id
let nextId = 1, buffer = '';
const waiting = new Map(), listeners = [];
fromBrowser.on('data', (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf('\0')) >= 0) {
    const message = JSON.parse(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    if (message.id && waiting.has(message.id)) {
      const { resolve: ok, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      message.error ? reject(new Error(JSON.stringify(message.error))) : ok(message.result);
    } else {
      for (const listen of listeners) listen(message);
    }
  }
});
const send = (method, params = {}, sessionId) => new Promise((ok, reject) => {
  const id = nextId++;
  waiting.set(id, { resolve: ok, reject });
  toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
});

const findings = [];
// Close the browser, wait for it to exit, then remove its profile
const finish = async (status) => {
  const exited = new Promise((ok) => { if (browser.exitCode !== null) ok(); else browser.once('exit', ok); });
  send('Browser.close').catch(() => {});
  const killer = setTimeout(() => browser.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(killer);
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.error('note: could not remove ' + profile + ': ' + error.message);
  }
  for (const f of findings) console.error('FAIL: ' + f);
  if (status !== 0 && browserLog) console.error('chromium said:\n' + browserLog.slice(-4000));
  process.exit(status);
};
const timer = setTimeout(() => { findings.push(`the page did not finish loading in ${TimeoutSeconds} s`); finish(1); },
  TimeoutSeconds * 1000);

try {
  const pageUrl = pathToFileURL(resolve(page)).href;
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const call = (method, params) => send(method, params, sessionId);

  // Listen for errors and requests before the page starts loading
  let loaded;
  const load = new Promise((ok) => { loaded = ok; });
  listeners.push((m) => {
    if (m.sessionId !== sessionId) return;
    const p = m.params || {};
    if (m.method === 'Runtime.consoleAPICalled' && (p.type === 'error' || p.type === 'assert'))
      findings.push('console error: ' + p.args.map((a) => a.value ?? a.description).join(' '));
    if (m.method === 'Runtime.exceptionThrown')
      findings.push('uncaught exception: ' + (p.exceptionDetails.exception?.description || p.exceptionDetails.text));
    if (m.method === 'Log.entryAdded' && p.entry.level === 'error')
      findings.push(`console error (${p.entry.source}): ${p.entry.text}`);
    if (m.method === 'Network.requestWillBeSent') {
      const url = p.request.url;
      if (url !== pageUrl && !url.startsWith('data:') && !url.startsWith('about:'))
        findings.push('request leaving the page: ' + url);
    }
    if (m.method === 'Page.loadEventFired') loaded();
  });
  for (const domain of ['Runtime', 'Log', 'Network', 'Page']) await call(`${domain}.enable`);
  await call('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await call('Emulation.setDeviceMetricsOverride', { width: 1500, height: 1000, deviceScaleFactor: 1, mobile: false });
  await call('Page.navigate', { url: pageUrl });
  await load;

  // Every figure drawn: pictures decoded, SVGs and canvases not blank
  const { result } = await call('Runtime.evaluate', { returnByValue: true, awaitPromise: true, expression: `(async () => {
    const problems = [];
    const images = [...document.images];
    await Promise.all(images.map((i) => i.decode().catch(() => {})));
    images.forEach((i, n) => { if (!i.complete || i.naturalWidth === 0) problems.push('picture ' + n + ' (' + i.alt + ') did not render'); });
    document.querySelectorAll('svg').forEach((s, n) => {
      const box = s.getBoundingClientRect();
      const marks = s.querySelectorAll('path[d]:not([d=""]), circle, rect, line, polyline, polygon').length;
      if (box.width === 0 || box.height === 0 || marks === 0) problems.push('svg ' + n + ' has nothing drawn');
    });
    document.querySelectorAll('canvas').forEach((c, n) => {
      const d = c.getContext('2d')?.getImageData(0, 0, c.width, c.height).data;
      if (!d || !d.some((v) => v !== 0)) problems.push('canvas ' + n + ' is empty');
    });
    // Pictures that carry their cells read one out when the pointer is over a panel
    document.querySelectorAll('img[data-cells]').forEach((i, n) => {
      const panel = JSON.parse(i.dataset.cells)[0], r = i.getBoundingClientRect();
      const x = r.left + (panel.left + panel.width / 2) * r.width / i.naturalWidth;
      const y = r.top + (panel.top + panel.height / 2) * r.height / i.naturalHeight;
      i.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y }));
      const text = i.nextElementSibling?.textContent || '';
      if (!text.startsWith(panel.name + ': \u03b1')) problems.push('picture ' + i.alt + ' reads out no cell: "' + text + '"');
    });
    // The verdict opens the page: a box before any section, saying whether the set passes
    const verdict = document.querySelector('div.verdict');
    const firstSection = document.querySelector('h2:not(.verdict h2)');
    if (!verdict) problems.push('the page has no verdict box');
    else {
      if (verdict.getBoundingClientRect().height === 0) problems.push('the verdict box is not shown');
      if (!/^Verdict: (passes|fails)/.test(verdict.querySelector('h2')?.textContent || ''))
        problems.push('the verdict box says neither passes nor fails');
      if (firstSection && (verdict.compareDocumentPosition(firstSection) & Node.DOCUMENT_POSITION_FOLLOWING) === 0)
        problems.push('the verdict box is not at the top of the page');
    }
    return { problems, figures: images.length + document.querySelectorAll('svg, canvas').length };
  })()` });
  findings.push(...result.value.problems);
  if (result.value.figures === 0) findings.push('the page holds no figure at all');

  const { data } = await call('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true, ...(process.env.CLIP ? { clip: JSON.parse(process.env.CLIP) } : {}) });
  writeFileSync(screenshot, Buffer.from(data, 'base64'));
  console.log(`${result.value.figures} figures checked; screenshot ${screenshot}`);

  // Printed: A4 inside 10 mm margins is 190 mm, 718 CSS pixels at 96 per inch
  const printWidth = Math.floor(190 / 25.4 * 96);
  await call('Emulation.setEmulatedMedia', { media: 'print' });
  await call('Emulation.setDeviceMetricsOverride', { width: printWidth, height: 1000, deviceScaleFactor: 1, mobile: false });
  const printed = await call('Runtime.evaluate', { returnByValue: true, expression: `(() => {
    const problems = [], width = document.documentElement.clientWidth;
    const describe = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.alt ? ' (' + e.alt + ')' : '') +
      ' after "' + (e.previousElementSibling?.textContent || e.parentElement?.textContent || '').trim().slice(0, 60) + '"';
    for (const e of document.querySelectorAll('table, img, svg, pre')) {
      const r = e.getBoundingClientRect();
      if (r.width > 0 && r.right > width + 0.5) problems.push('printed, ' + describe(e) + ' is ' + Math.round(r.right) +
        ' px wide, wider than the page (' + width + ' px)');
    }
    if (document.documentElement.scrollWidth > width + 0.5)
      problems.push('printed, the page scrolls sideways: ' + document.documentElement.scrollWidth + ' px in ' + width);
    for (const e of document.querySelectorAll('h3.bin'))
      if (getComputedStyle(e).breakBefore !== 'page') problems.push('printed, ' + e.textContent + ' does not start a new page');
    for (const e of document.querySelectorAll('.hint, .readout'))
      if (getComputedStyle(e).display !== 'none') problems.push('printed, a hover hint is shown: "' + e.textContent.slice(0, 60) + '"');
    return problems;
  })()` });
  findings.push(...printed.result.value);
  const pdf = await call('Page.printToPDF', { paperWidth: 8.27, paperHeight: 11.69, marginTop: 0.39, marginBottom: 0.39,
    marginLeft: 0.39, marginRight: 0.39, printBackground: false });
  writeFileSync(screenshot.replace(/\.png$/, '') + '.pdf', Buffer.from(pdf.data, 'base64'));
  clearTimeout(timer);
  await finish(findings.length ? 1 : 0);
} catch (error) {
  findings.push('driving the browser failed: ' + error.message);
  clearTimeout(timer);
  await finish(1);
}
