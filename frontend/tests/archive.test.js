// What the build stages into the embedded archive: the page's files and the
// generated table, every file the page refers to, and nothing that reaches
// outside the archive.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';

const stage = process.env.TARROW_FRONTEND_STAGE;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

test('the staged page is complete and self-contained', { skip: !stage && 'TARROW_FRONTEND_STAGE not set' }, () => {
  const all = files(stage).map((f) => relative(stage, f));
  for (const needed of ['index.html', 'editor.css', 'js/main.js', 'params.json', 'rigs/quillon.qrig/manifest.json']) {
    assert.ok(all.includes(needed), needed);
  }
  assert.deepEqual(all.filter((f) => /^(dev|tests|generator)\//.test(f) || f.endsWith('.mjs')), []);
  const references = [];
  for (const file of all.filter((f) => /\.(html|css|js)$/.test(f))) {
    const text = readFileSync(join(stage, file), 'utf8').replaceAll('http://www.w3.org/2000/svg', '');
    assert.doesNotMatch(text, /(https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}\//i, `${file} names an outside address`);
    const found = [
      ...text.matchAll(/\b(?:src|href)="([^"#]+)"/g),
      ...text.matchAll(/url\(([^)#]+)\)/g),
      ...text.matchAll(/from '([^']+)'/g),
    ].map((m) => m[1]).filter((ref) => !ref.startsWith('data:'));
    for (const ref of found) references.push([file, ref]);
  }
  assert.ok(references.length > 10);
  for (const [file, ref] of references) {
    const base = file.endsWith('.js') ? dirname(file) : '';
    assert.ok(existsSync(join(stage, base, ref)), `${file} refers to ${ref}, which is not in the archive`);
  }
});
