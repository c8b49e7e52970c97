// Fails unless every test that ctest knows in a build folder starts with
// OSTREL_AUDIO_SERVICE_BIND set, in its ENVIRONMENT, to a loopback address on
// another port than the room's default one: a test added without the house
// helpers would otherwise reach the user's room.
//   node check_test_environment.mjs <ctest> <build folder> <default address>
import { execFileSync } from 'node:child_process';

const [ctest, buildFolder, defaultAddress] = process.argv.slice(2);
if (!ctest || !buildFolder || !defaultAddress) {
  console.error('usage: node check_test_environment.mjs <ctest> <build folder> <default address>');
  process.exit(2);
}
const defaultPort = defaultAddress.slice(defaultAddress.lastIndexOf(':') + 1);

const listing = JSON.parse(
  execFileSync(ctest, ['--show-only=json-v1'], { cwd: buildFolder, encoding: 'utf8', maxBuffer: 1 << 30 }),
);
const tests = listing.tests ?? [];
if (tests.length === 0) {
  console.error(`ctest lists no tests in ${buildFolder}`);
  process.exit(1);
}

const loopback = /^(127\.\d+\.\d+\.\d+|\[::1\]|localhost)$/;
const offenders = [];
for (const test of tests) {
  const environment = (test.properties ?? []).find((p) => p.name === 'ENVIRONMENT')?.value ?? [];
  const entries = (Array.isArray(environment) ? environment : [environment])
    .filter((entry) => entry.startsWith('OSTREL_AUDIO_SERVICE_BIND='))
    .map((entry) => entry.slice('OSTREL_AUDIO_SERVICE_BIND='.length));
  // ctest sets the entries in order, so the last one counts.
  const address = entries.at(-1);
  const parts = address === undefined ? null : /^(.*):(\d+)$/.exec(address);
  let why = null;
  if (address === undefined) why = 'no OSTREL_AUDIO_SERVICE_BIND in its ENVIRONMENT';
  else if (!parts) why = `OSTREL_AUDIO_SERVICE_BIND=${address} is not host:port`;
  else if (!loopback.test(parts[1])) why = `OSTREL_AUDIO_SERVICE_BIND=${address} is not a loopback address`;
  else if (parts[2] === defaultPort) why = `OSTREL_AUDIO_SERVICE_BIND=${address} is the room's default port`;
  if (why) offenders.push(`  ${test.name}: ${why}`);
}

if (offenders.length > 0) {
  console.error(`tests that could reach the user's room:\n${offenders.join('\n')}`);
  process.exit(1);
}
console.log(`${tests.length} tests, each with a room address of its own`);
