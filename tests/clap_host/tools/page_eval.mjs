// Evaluates one expression in the newest editor page of a browser and prints
// its value as JSON (or "EXCEPTION: <text>").
//
//   node --experimental-websocket page_eval.mjs <profile folder> <expression>
//
// The browser must have been started with --remote-debugging-port=0, which
// writes the chosen port into <profile folder>/DevToolsActivePort.
import { pageSocketUrl } from './devtools_page.mjs';

const [profile, expression] = process.argv.slice(2);
const deadline = Date.now() + 20000;

const socket = new WebSocket(await pageSocketUrl(profile, deadline));
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = reject;
});
const answer = new Promise((resolve) => {
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.id === 1) resolve(message);
  };
});
socket.send(JSON.stringify({
  id: 1,
  method: 'Runtime.evaluate',
  params: { expression, awaitPromise: true, returnByValue: true },
}));
const message = await answer;
socket.close();
if (message.error) {
  console.log('EXCEPTION: ' + message.error.message);
} else if (message.result.exceptionDetails) {
  const details = message.result.exceptionDetails;
  console.log('EXCEPTION: ' + (details.exception && details.exception.description ? details.exception.description : details.text));
} else {
  console.log(JSON.stringify(message.result.result.value));
}
process.exit(0);
