import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { valuesByKeyToData } from '../js/params.js';
import { RIG_PATH, UI_STATE_MAX, parseManifest, parseUiState, presetData, uiStateText } from '../js/presets.js';
import { TABLE } from './support.js';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const readJson = (path) => JSON.parse(readFileSync(join(frontend, path), 'utf8'));

test('every factory preset names only known parameters, in range', () => {
  const manifest = parseManifest(readJson(`${RIG_PATH}manifest.json`));
  assert.ok(manifest.presets.length >= 5);
  for (const entry of manifest.presets) {
    const doc = readJson(RIG_PATH + entry.file);
    assert.equal(doc.name, entry.name);
    for (const [key, v] of Object.entries(doc.values)) {
      const row = TABLE.byKey.get(key);
      assert.ok(row, `${entry.name}: unknown key ${key}`);
      if (row.kind === 'continuous') {
        assert.equal(typeof v, 'number', `${entry.name}: ${key}`);
        assert.ok(v >= row.min && v <= row.max, `${entry.name}: ${key}=${v} outside ${row.min}..${row.max}`);
        if (row.step > 0) assert.equal(v % row.step, 0, `${entry.name}: ${key} between steps`);
      } else {
        assert.equal(typeof v, 'boolean', `${entry.name}: ${key}`);
      }
    }
    const data = presetData(TABLE, doc);
    assert.equal(data.length, Object.keys(doc.values).length * 2);
  }
});

test('a preset sets exactly what it names: switches as 0/1, values clamped, the rest skipped', () => {
  const gain = TABLE.key('amp.gain').id;
  const odOn = TABLE.key('od.on').id;
  const input = TABLE.key('input').id;
  const cases = [
    [{ 'amp.gain': 7 }, [gain, 7]],
    [{ 'od.on': true, 'amp.gain': 3 }, [odOn, 1, gain, 3]],
    [{ 'od.on': 0.2 }, [odOn, 0]],
    [{ input: 100 }, [input, 24]],
    [{ 'no.such': 1, 'amp.gain': Number.NaN, 'amp.bass': '5' }, []],
    [{ bypass: true }, [0, 1]],
    [{}, []],
  ];
  for (const [values, data] of cases) assert.deepEqual(valuesByKeyToData(TABLE, values), data, JSON.stringify(values));
  assert.throws(() => presetData(TABLE, { values: [1, 2] }));
  assert.throws(() => presetData(TABLE, {}));
});

test('the manifest keeps only safe, distinct entries', () => {
  const parsed = parseManifest({
    name: 'R',
    presets: [
      { name: 'A', file: 'presets/a.json' },
      { name: 'A', file: 'presets/a2.json' },
      { name: 'Up', file: '../secret.json' },
      { name: 'Abs', file: '/etc/x.json' },
      { name: 'Url', file: 'http://example.com/x.json' },
      { name: 'NotJson', file: 'presets/x.txt' },
      { name: '  ', file: 'presets/blank.json' },
      { name: 'B', file: 'presets/b.json', category: 'lead' },
      null,
    ],
  });
  assert.deepEqual(parsed.presets.map((p) => p.name), ['A', 'B']);
  assert.throws(() => parseManifest({}));
});

test('the page state survives a round trip and anything else starts fresh', () => {
  const text = uiStateText({ preset: 'Clean "Glass" </script>\u2028' });
  assert.equal(parseUiState(text).preset, 'Clean "Glass" </script>\u2028');
  const fresh = [undefined, '', 'not json', '[]', '{"preset": 5}', `{"preset":"${'x'.repeat(UI_STATE_MAX)}"}`];
  for (const t of fresh) assert.equal(parseUiState(t).preset, null, String(t).slice(0, 20));
});
