// Writes the editor page of a browser to a PNG file once the page says it
// has drawn its values (data-values on <html>), or after 15 s in any case.
//
//   node --experimental-websocket page_screenshot.mjs <profile folder> <out.png> [<scale>]
//
// The page is drawn at <scale> device pixels per CSS pixel (the editor's
// scale), whatever the browser's own device metrics.
//
// The browser must have been started with --remote-debugging-port=0, which
// writes the chosen port into <profile folder>/DevToolsActivePort.
import { writeFileSync } from 'node:fs';

import { openPage, sleep } from './devtools_page.mjs';

const [profile, out, scaleText = '1'] = process.argv.slice(2);
const scale = Number(scaleText) > 0 ? Number(scaleText) : 1;
const page = await openPage(profile, Date.now() + 30000);
const { call } = page;

const until = Date.now() + 15000;
while (Date.now() < until) {
  const r = await call('Runtime.evaluate', { expression: 'document.documentElement.dataset.values === "true" && !document.querySelector("#preset-menu").disabled', returnByValue: true });
  if (r.result && r.result.result && r.result.result.value === true) break;
  await sleep(100);
}
await sleep(300);
const size = await call('Runtime.evaluate', { expression: '[window.innerWidth, window.innerHeight]', returnByValue: true });
const [width, height] = size.result.result.value;
const shot = await call('Page.captureScreenshot', { format: 'png', clip: { x: 0, y: 0, width, height, scale } });
page.close();
if (shot.error) {
  console.error(`screenshot failed: ${shot.error.message}`);
  process.exit(1);
}
writeFileSync(out, Buffer.from(shot.result.data, 'base64'));
console.log(out);
process.exit(0);
