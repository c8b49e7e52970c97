(function () {
  // Page receivers of native channels. Messages carry an index and are handed
  // to the consumer strictly in index order; large ones are fetched through
  // the channel data scheme.
  var internals = window.__RIR_INTERNALS__;
  if (!internals || internals.fetchChannelData) {
    return;
  }

  internals.fetchChannelData = async function (command, headers) {
    // The Windows webview serves custom schemes as plain HTTP under
    // <scheme>.localhost; other platforms keep the scheme itself.
    var url = navigator.userAgent.indexOf('Windows') !== -1
      ? 'http://rir-channel.localhost/fetch'
      : 'rir-channel://localhost/fetch';
    var response = await fetch(url, { method: 'GET', headers: headers });
    if (!response.ok) {
      throw new Error('HTTP error! status: ' + response.status);
    }
    var type = response.headers.get('content-type') || '';
    if (type.indexOf('application/octet-stream') !== -1) {
      return response.arrayBuffer();
    }
    return response.json();
  };

  class Channel {
    constructor(onmessage) {
      this._onmessage = onmessage;
      this._nextMessageIndex = 0;
      this._pendingMessages = [];
      this._messageEndIndex = undefined;
      this._alive = true;
      var self = this;
      this.id = internals.transformCallback(function (raw) {
        self._receive(raw);
      }, false);
      internals.channels.set(this.id, this);
    }

    set onmessage(handler) {
      this._onmessage = handler;
    }

    _receive(raw) {
      if ('end' in raw && raw.end) {
        // An end marker only records where the sender stood; the receiver
        // stays until the page closes it.
        this._messageEndIndex = raw.index;
        this._drainPendingMessages();
        if (!this._alive) {
          this._forget();
        }
      } else if ('message' in raw) {
        var message = raw.message;
        var index = raw.index;
        if (index === this._nextMessageIndex) {
          this._nextMessageIndex += 1;
          this._hand(message);
          this._drainPendingMessages();
        } else {
          this._pendingMessages[index] = message;
        }
      }
    }

    _drainPendingMessages() {
      while (this._pendingMessages[this._nextMessageIndex] !== undefined) {
        var message = this._pendingMessages[this._nextMessageIndex];
        delete this._pendingMessages[this._nextMessageIndex];
        this._nextMessageIndex += 1;
        this._hand(message);
      }
      if (this._messageEndIndex !== undefined && this._nextMessageIndex >= this._messageEndIndex && !this._alive) {
        this._forget();
      }
    }

    // A handler that throws has its exception reported as an uncaught one
    // would be; the channel goes on with the next message.
    _hand(message) {
      if (!this._onmessage) {
        return;
      }
      try {
        this._onmessage(message);
      } catch (e) {
        if (typeof reportError === 'function') {
          reportError(e);
        } else {
          console.error(e);
        }
      }
    }

    _forget() {
      internals.callbacks.delete(this.id);
      internals.channels.delete(this.id);
    }

    close() {
      if (this._alive) {
        this._alive = false;
        this._forget();
      }
    }

    toIPC() {
      return '__CHANNEL__:' + this.id;
    }
  }

  window.Channel = Channel;
})();
