(function () {
  // Numbered callbacks that native scripts call into. Every id of a document
  // comes from one counter, so command calls and channels never share an id.
  if (window.__RIR_INTERNALS__) {
    return;
  }
  var callbacks = new Map();
  var channels = new Map();
  var callbackIdCounter = 0;

  function transformCallback(callback, once) {
    var id = callbackIdCounter;
    callbackIdCounter += 1;
    callbacks.set(id, { callback: callback, once: once === true });
    return id;
  }

  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    entry.callback(data);
    if (entry.once) {
      callbacks.delete(id);
    }
  }

  // Deliveries queued together, [[id, data], ...], each run as if it had
  // come alone: an exception in one is reported and the next still runs.
  function runCallbacks(list) {
    for (var i = 0; i < list.length; i += 1) {
      try {
        window.__RIR_INTERNALS__.runCallback(list[i][0], list[i][1]);
      } catch (e) {
        if (typeof reportError === 'function') {
          reportError(e);
        } else {
          console.error(e);
        }
      }
    }
  }

  window.__RIR_INTERNALS__ = {
    callbacks: callbacks,
    channels: channels,
    transformCallback: transformCallback,
    runCallback: runCallback,
    runCallbacks: runCallbacks,
  };
})();
