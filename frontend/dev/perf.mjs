// What the page costs the browser while the host automates parameters: the
// CPU of every browser process per second of wall time, the frames the page
// drew, and (with --trace) where the renderer's main thread spent its time.
// Development use only; the figures that count come from the plug-in's own
// benchmark, which runs the page through the real bridge.
//
//   node frontend/dev/perf.mjs <staged site folder> [--mode flip|sweep|idle]
//        [--seconds N] [--scale S] [--trace] [--only Knob|Fader|Switch|Choice]
//
// flip: every parameter jumps between its ends every 33 ms (the worst case);
// sweep: every parameter glides along a slow sine, as drawn automation does.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch } from './cdp.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const site = args[0];
const mode = option('mode', 'flip');
const seconds = Number(option('seconds', '10'));
const scale = Number(option('scale', '1'));
const trace = args.includes('--trace');
// Only the parameters drawn by these controls (Knob, Fader, Switch, Choice)
// or with these keys (a regular expression).
const only = option('only', '');

const clockTicks = 100; // USER_HZ on Linux

function descendants(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i += 1) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks / clockTicks;
}

const server = spawn(process.execPath, [join(here, 'serve.mjs'), site, '0', '--exit-with-parent'], { stdio: ['pipe', 'pipe', 'ignore'] });
const url = await new Promise((resolve) => server.stdout.once('data', (d) => resolve(d.toString().trim())));
const b = await launch({ width: Math.round(1320 * scale), height: Math.round(860 * scale), scale });
await b.navigate(`${url}?silent=0`);
await b.waitFor('document.documentElement.dataset.values === "true"', 30000);
await new Promise((r) => setTimeout(r, 1000));

await b.evaluate(`(() => {
  const editor = window.tarrowEditor;
  const only = ${JSON.stringify(only)};
  const match = new RegExp("^(" + only + ")$");
  const rows = editor.table.rows.filter((row) => !only || match.test(editor.controls.get(row.id)?.constructor.name) || match.test(row.key));
  let tick = 0;
  if (${JSON.stringify(mode)} === 'idle') return;
  window.__automation = setInterval(() => {
    tick += 1;
    for (const row of rows) {
      let v;
      if (row.kind !== 'continuous') v = ${JSON.stringify(mode)} === 'flip' ? tick % 2 : Math.floor(tick / 30 + row.id) % 2;
      else if (${JSON.stringify(mode)} === 'flip') v = tick % 2 ? row.max : row.min;
      else if (row.kind === 'continuous') v = row.min + (row.max - row.min) * (0.5 + 0.5 * Math.sin(tick * 0.05 + row.id));
      window.__mockAutomate(row.id, v);
    }
  }, ${Number(option('interval', '33'))});
})()`);

const pids = descendants(b.pid);
const events = [];
b.listeners.push((m) => {
  if (m.method === 'Tracing.dataCollected') events.push(...m.params.value);
});
// The rectangles repainted, per layer, with --paints.
const paints = new Map();
if (args.includes('--paints')) {
  await b.call('LayerTree.enable');
  b.listeners.push((m) => {
    if (m.method !== 'LayerTree.layerPainted') return;
    const { layerId, clip } = m.params;
    const entry = paints.get(layerId) ?? { count: 0, area: 0, last: null };
    entry.count += 1;
    entry.area += clip.width * clip.height;
    entry.last = clip;
    paints.set(layerId, entry);
  });
}
if (trace) {
  await b.call('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
}
const cpu0 = cpuSeconds(pids);
const t0 = performance.now();
await new Promise((r) => setTimeout(r, seconds * 1000));
const cpu1 = cpuSeconds(descendants(b.pid));
// --shot FILE: a screenshot with the areas repainted flashed in green.
if (option('shot', '')) {
  await b.call('DOM.enable');
  await b.call('Overlay.enable');
  await b.call('Overlay.setShowPaintRects', { result: true });
  await new Promise((r) => setTimeout(r, 300));
  writeFileSync(option('shot', ''), await b.screenshot());
}
const elapsed = (performance.now() - t0) / 1000;
console.log(`mode ${mode} scale ${scale}: browser ${((1000 * (cpu1 - cpu0)) / elapsed).toFixed(0)} ms CPU/s`);

if (paints.size > 0) {
  const list = [...paints].sort((x, y) => y[1].area - x[1].area);
  const total = list.reduce((sum, [, e]) => sum + e.area, 0);
  console.log(`  ${list.length} layers repainted, ${(total / seconds / 1e6).toFixed(2)} Mpx/s`);
  for (const [id, e] of list.slice(0, 12)) console.log(`  layer ${id}: ${(e.count / seconds).toFixed(1)}/s, ${(e.area / seconds / 1e3).toFixed(0)} kpx/s, last ${JSON.stringify(e.last)}`);
}
if (trace) {
  const done = new Promise((resolve) => b.listeners.push((m) => m.method === 'Tracing.tracingComplete' && resolve()));
  await b.call('Tracing.end');
  await done;
  if (option('dump', '')) writeFileSync(option('dump', ''), JSON.stringify({ traceEvents: events }));
  // Self time per event name: nested events on one thread are taken out of
  // the event around them.
  const names = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  const totals = new Map();
  for (const [key, list] of byThread) {
    list.sort((x, y) => x.ts - y.ts || y.dur - x.dur);
    const stack = [];
    const thread = (names.get(key) ?? key).replace(/\d+$/, '');
    for (const e of list) {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
      const name = `${thread} ${e.name}`;
      totals.set(name, (totals.get(name) ?? 0) + e.dur / 1000);
      if (stack.length) {
        const parent = stack[stack.length - 1];
        const parentName = `${thread} ${parent.name}`;
        totals.set(parentName, totals.get(parentName) - e.dur / 1000);
      }
      stack.push(e);
    }
  }
  // Paint events carry the repainted area as a quad (clip) per layer.
  const painted = new Map();
  for (const e of events) {
    if (e.name !== 'Paint' || !e.args?.data?.clip) continue;
    const q = e.args.data.clip;
    const area = Math.abs((q[2] - q[0]) * (q[5] - q[3]));
    const key = `${e.args.data.layerId ?? '?'} node ${e.args.data.nodeId ?? '?'}`;
    const entry = painted.get(key) ?? { count: 0, area: 0, quad: q };
    entry.count += 1;
    entry.area += area;
    painted.set(key, entry);
  }
  const paintList = [...painted].sort((x, y) => y[1].area - x[1].area);
  const paintTotal = paintList.reduce((sum, [, p]) => sum + p.area, 0);
  console.log(`  paint: ${paintList.length} layers, ${(paintTotal / seconds / 1e6).toFixed(2)} Mpx/s`);
  if (args.includes('--paints')) {
    for (const [key, p] of paintList.slice(0, 15)) console.log(`    layer ${key}: ${(p.count / seconds).toFixed(1)}/s ${(p.area / seconds / 1e3).toFixed(0)} kpx/s ${JSON.stringify(p.quad)}`);
  }
  const frames = events.filter((e) => e.name === 'Commit' && e.ph === 'X').length;
  console.log(`  ${(frames / seconds).toFixed(1)} frames/s committed`);
  const top = [...totals].sort((x, y) => y[1] - x[1]).slice(0, 25);
  for (const [name, ms] of top) console.log(`  ${name.padEnd(50)} ${(ms / seconds).toFixed(1)} ms/s`);
}
await b.close();
server.kill();
process.exit(0);
