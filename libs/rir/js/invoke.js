(function () {
  // window.invoke: calls a native command by name and settles with its reply.
  // Replies call the functions kept in the invoke table under the call's ids.
  var internals = window.__RIR_INTERNALS__;
  if (!internals || window.invoke) {
    return;
  }
  var table = Object.create(null);
  internals.invoke = table;
  var ipcQueue = [];
  var isWaitingForIpc = false;

  function waitForIpc() {
    if ('ipc' in window) {
      var actions = ipcQueue;
      ipcQueue = [];
      for (var i = 0; i < actions.length; i += 1) {
        actions[i]();
      }
    } else {
      setTimeout(waitForIpc, 50);
    }
  }

  // Runs a posting action now, or once window.ipc exists, in call order.
  function whenIpc(action) {
    if ('ipc' in window) {
      action();
    } else {
      ipcQueue.push(action);
      if (!isWaitingForIpc) {
        waitForIpc();
        isWaitingForIpc = true;
      }
    }
  }

  window.invoke = function (cmd, args) {
    if (args === undefined) {
      args = {};
    }
    return new Promise(function (resolve, reject) {
      var callbackId;
      var errorId;
      // A settled call leaves nothing behind, so a long-lived page that makes
      // many calls does not grow its tables.
      function forget() {
        delete table[callbackId];
        delete table[errorId];
        internals.callbacks.delete(callbackId);
        internals.callbacks.delete(errorId);
      }
      function settleResolve(value) {
        forget();
        resolve(value);
      }
      function settleReject(error) {
        forget();
        reject(error);
      }
      callbackId = internals.transformCallback(settleResolve, true);
      errorId = internals.transformCallback(settleReject, true);
      table[callbackId] = settleResolve;
      table[errorId] = settleReject;

      var message = { cmd: cmd, callback: callbackId, error: errorId, inner: args };
      whenIpc(function () {
        window.ipc.postMessage(JSON.stringify(message));
      });
    });
  };

  // This runs once at the start of every document, before the page's own
  // scripts: the native side learns that a new document began, ahead of any
  // call it makes, and lets go of what it kept for the previous one. The
  // token names this document: what the native side sends for it runs only
  // while the page still shows it, even if the page reloads while it is on
  // its way.
  var token = Math.random().toString(36).slice(2, 12) + Date.now().toString(36);
  internals.documentToken = token;
  whenIpc(function () {
    window.ipc.postMessage(JSON.stringify({ rir: 'document-start', token: token }));
  });
})();
