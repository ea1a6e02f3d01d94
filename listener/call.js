"use strict";
// The board's terminal: 80x25, the PC's 16 colours, keys and output as a
// terminal program would, over the board's own WebSocket.
(function () {
  const pc = {
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
    brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
  };
  const state = document.getElementById("state");
  const place = document.getElementById("terminal");

  // The largest type, 16 px at most, that shows all 80 columns.
  function fitFont(term, fit) {
    for (let size = 16; size > 6; --size) {
      term.options.fontSize = size;
      const wanted = fit.proposeDimensions();
      if (!wanted || wanted.cols >= 80) break;
    }
  }

  function call() {
    const term = new Terminal({
      cols: 80, rows: 25, scrollback: 0, cursorBlink: true, theme: pc,
      fontFamily: '"QUOR Mono", monospace', fontSize: 16, drawBoldTextInBrightColors: true,
    });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(place);
    place.style.width = "100vw";
    fitFont(term, fit);
    place.style.width = "";
    window.quorTerminal = term;  // the screen, for whoever checks the page
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const socket = new WebSocket(scheme + location.host + "/call", "quor");
    socket.binaryType = "arraybuffer";
    const bytes = new TextEncoder();
    socket.onopen = function () { state.textContent = "On line."; term.focus(); };
    socket.onmessage = function (e) { term.write(new Uint8Array(e.data)); };
    socket.onclose = function () {
      state.textContent = "The call has ended. Load the page again to call again.";
      window.quorCallEnded = true;
    };
    term.onData(function (data) {
      if (socket.readyState === WebSocket.OPEN) socket.send(bytes.encode(data));
    });
  }

  // The font first: xterm.js measures its cells when it opens.
  document.fonts.load('16px "QUOR Mono"').then(call, call);
})();
