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

  window.__RIR_INTERNALS__ = {
    callbacks: callbacks,
    channels: channels,
    transformCallback: transformCallback,
    runCallback: runCallback,
  };
})();
