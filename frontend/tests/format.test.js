import test from 'node:test';
import assert from 'node:assert/strict';

import { fixed, quantityText, valueText } from '../js/format.js';
import { SAMPLES, TABLE } from './support.js';

test('value texts match the plug-in for every parameter across its range', () => {
  assert.ok(SAMPLES.length > 85 * 4);
  const wrong = [];
  for (const [id, value, expected] of SAMPLES) {
    const got = valueText(TABLE.row(id), value);
    if (got !== expected) wrong.push(`${TABLE.row(id).key} at ${value}: page "${got}", plug-in "${expected}"`);
  }
  assert.deepEqual(wrong, []);
});

test('fixed-point texts round the exact value with ties to even', () => {
  const cases = [
    [6.25, 1, '6.2'],
    [6.35, 1, '6.3'], // 6.3499999... in binary
    [0.125, 2, '0.12'],
    [0.375, 2, '0.38'],
    [-0.125, 2, '-0.12'],
    [9.96, 1, '10.0'],
    [-75.5, 1, '-75.5'],
    [2.5, 0, '2'],
    [3.5, 0, '4'],
    [-0.001, 2, '0.00'],
    [0, 3, '0.000'],
    [40, 2, '40.00'],
  ];
  for (const [value, digits, text] of cases) assert.equal(fixed(value, digits), text, `${value} with ${digits}`);
});

test('physical quantities follow the chain', () => {
  const q = (key, v, switches = { 'dly.sync': 0 }) => quantityText(TABLE, TABLE.key(key), v, switches);
  const cases = [
    ['eq.hpf', 0, 'Off'],
    ['eq.hpf', 0.5, '260 Hz'],
    ['eq.hpf', 1, '500 Hz'],
    ['eq.lpf', 0.0005, 'Off'],
    ['eq.lpf', 0.5, '12.0 kHz'],
    ['eq.lpf', 1, '4.00 kHz'],
    ['dly.time', 0, '20 ms'],
    ['dly.time', 0.4, '500 ms'],
    ['dly.time', 1, '1.22 s'],
    ['rev.decay', 0, '0.40 s'],
    ['rev.decay', 0.5, '3.20 s'],
    ['rev.predelay', 0.15, '18 ms'],
    ['rev.predelay', 1, '120 ms'],
    ['dly.division', 0, '2.00 s'],
    ['dly.division', 2, '500 ms'],
    ['dly.division', 3, '750 ms'],
    ['dly.division', 5, '167 ms'],
    ['amp.gain', 5, null],
  ];
  for (const [key, v, text] of cases) assert.equal(q(key, v), text, `${key} at ${v}`);
  // A synced delay runs at its division, not at its time control.
  assert.equal(q('dly.time', 0.4, { 'dly.sync': 1 }), null);
});
