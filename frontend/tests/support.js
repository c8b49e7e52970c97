// Shared by the page's node tests: the parameter table and the plug-in's own
// value texts, both written by the generator the build uses.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { ParamTable } from '../js/params.js';

const generator = process.env.TARROW_PARAM_TABLE;
if (!generator) throw new Error('TARROW_PARAM_TABLE must name the tarrow_param_table program');

const dir = mkdtempSync(join(tmpdir(), 'tarrow-page-'));
process.once('exit', () => rmSync(dir, { recursive: true, force: true }));

function generate(args, file) {
  const path = join(dir, file);
  execFileSync(generator, [...args, path]);
  return JSON.parse(readFileSync(path, 'utf8'));
}

export const TABLE_DOC = generate([], 'params.json');
export const TABLE = new ParamTable(TABLE_DOC);
export const SAMPLES = generate(['--samples'], 'samples.json');
