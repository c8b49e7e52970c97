// Evaluates one expression in the newest editor page of a browser and prints
// its value as JSON (or "EXCEPTION: <text>").
//
//   node --experimental-websocket page_eval.mjs <profile folder> <expression>
//
// The browser must have been started with --remote-debugging-port=0, which
// writes the chosen port into <profile folder>/DevToolsActivePort.
import { evaluate, openPage } from './devtools_page.mjs';

const [profile, expression] = process.argv.slice(2);
const page = await openPage(profile, Date.now() + 20000);
const answer = await evaluate(page.call, expression);
page.close();
console.log(answer.error !== undefined ? 'EXCEPTION: ' + answer.error : JSON.stringify(answer.value));
process.exit(0);
