// Finds the editor page of a browser started with --remote-debugging-port=0
// (which writes the chosen port into <profile folder>/DevToolsActivePort) and
// gives its DevTools WebSocket address. Shared by the tools in this folder.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export async function sleep(ms) {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

export async function pageSocketUrl(profile, deadline) {
  for (;;) {
    try {
      const port = readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0].trim();
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const pages = list.filter((t) => t.type === 'page' && t.url.startsWith('http://rir-plugin.localhost/'));
      if (pages.length > 0) return pages[0].webSocketDebuggerUrl;
    } catch {
      // not up yet
    }
    if (Date.now() > deadline) throw new Error('no editor page');
    await sleep(50);
  }
}
