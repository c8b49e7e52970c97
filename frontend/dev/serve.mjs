// Development server for the editor page: serves the staged page folder (the
// archive's contents) on 127.0.0.1 with the bridge stand-in of mock.js put in
// front of the page's own scripts. Not shipped.
//
//   node frontend/dev/serve.mjs <staged site folder> [port] [--exit-with-parent]
//
// Prints the URL on its first line of output.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const site = process.argv[2];
const port = Number(process.argv[3] ?? 0);
const here = dirname(fileURLToPath(import.meta.url));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

const server = createServer(async (req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const name = path === '/' ? 'index.html' : normalize(path).replace(/^[/\\]+/, '');
  if (name.startsWith('..')) {
    res.writeHead(404).end();
    return;
  }
  const file = name === '__dev/mock.js' ? join(here, 'mock.js') : join(site, name);
  try {
    let body = await readFile(file);
    if (name === 'index.html') {
      body = Buffer.from(body.toString('utf8').replace('<script type="module"', '<script src="__dev/mock.js"></script>\n<script type="module"'));
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(body);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not Found');
  }
});
// A test that starts the server keeps its stdin open: when the test process
// ends, however it ends, the pipe closes and the server goes with it.
if (process.argv.includes('--exit-with-parent')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
  process.stdin.resume();
}
server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
