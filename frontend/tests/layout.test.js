import test from 'node:test';
import assert from 'node:assert/strict';

import { placedKeys } from '../js/layout.js';
import { TABLE } from './support.js';

test('the page places each of the 85 parameters exactly once', () => {
  const placed = placedKeys();
  const twice = placed.filter((key, i) => placed.indexOf(key) !== i);
  assert.deepEqual(twice, []);
  assert.deepEqual([...placed].sort(), TABLE.rows.map((row) => row.key).sort());
  assert.equal(TABLE.rows.length, 85);
});

test('the table carries what the controls need', () => {
  for (const row of TABLE.rows) {
    assert.equal(TABLE.row(row.id), row);
    assert.ok(row.name.length > 0, row.key);
    if (row.kind === 'continuous') {
      assert.ok(row.min < row.max, row.key);
      assert.ok(row.default >= row.min && row.default <= row.max, row.key);
      if (row.labels.length > 0) assert.equal(row.labels.length, row.max - row.min + 1, row.key);
    }
  }
  // Switch ids follow the host's order, where two rows trade places.
  assert.equal(TABLE.key('dly.pingpong').id, 81);
  assert.equal(TABLE.key('dly.sync').id, 82);
  assert.equal(TABLE.key('dly.sync').default, 1);
  assert.equal(TABLE.key('gate').default, -75.5);
});
