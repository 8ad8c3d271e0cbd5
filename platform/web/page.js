// The page around a program of the kit built for a browser: the size of
// the program's picture (the canvas "graph") on the screen, and what the
// page says in its status line ("status") as the program loads, runs and
// ends, or why it cannot start. The program's own text goes to "console".
// Loaded before the program's script, which it hands what it needs through
// window.Module.
(function () {
  "use strict";
  var Module = window.Module = window.Module || {};
  var canvas = document.getElementById("graph");
  var status = document.getElementById("status");
  var text = document.getElementById("console");

  // Whether the browser lays the page out in CSS pixels and scales it to the
  // screen as a whole (as its device emulation does), rather than laying it
  // out in the screen's own pixels: there only a whole number of CSS pixels
  // comes out exactly, so the canvas takes one and a transform does the rest.
  var scaledAsWhole = false;

  // As large as the page allows, up to the picture's own size: as wide as
  // the page and no higher than the window below the picture's top (or half
  // the window, when the text above takes more). A whole number of device
  // pixels for each of the picture's where that keeps at least three
  // quarters of that room, else the room itself, its pixels spread evenly.
  // The picture starts on a whole device pixel (the text above it may end
  // between two), and its width is no less than wanted in the browser's
  // layout units (64 a pixel): else the browser drops a row or a column of
  // it to fit the screen's pixels.
  function fit() {
    var ratio = window.devicePixelRatio || 1;
    canvas.style.position = "relative";
    canvas.style.left = canvas.style.top = "0px";
    var box = canvas.getBoundingClientRect();
    var left = box.left + window.scrollX;
    var top = box.top + window.scrollY;
    var view = document.documentElement.clientHeight;
    var below = parseFloat(window.getComputedStyle(document.body).marginBottom) || 0;
    var high = Math.max(view - top - below, view / 2);
    var room = Math.floor(Math.min(canvas.width, document.body.clientWidth,
                                   high * canvas.width / canvas.height) * ratio);
    var whole = Math.floor(room / canvas.width);
    var device = whole >= 1 && whole * canvas.width >= 0.75 * room ? whole * canvas.width : room;
    var wide = device / ratio;
    if (scaledAsWhole && wide >= 1) {
      var css = Math.floor(wide);
      canvas.style.width = css + "px";
      canvas.style.transform = css === wide ? "" : "scale(" + wide / css + ")";
    } else {
      canvas.style.width = Math.ceil(wide * 64) / 64 + "px";
      canvas.style.transform = "";
    }
    // Moved on the screen only, by a few device pixels at most: the page's
    // layout stays as it is.
    canvas.style.left = toDevicePixel(left, ratio) + "px";
    canvas.style.top = toDevicePixel(top, ratio) + "px";
  }

  // How far `at` (in page pixels) moves to the next whole device pixel that
  // the layout can place exactly (it counts in 64ths of a page pixel); at a
  // ratio where none comes within a few, to the next whole device pixel.
  function toDevicePixel(at, ratio) {
    var units = Math.round(at * 64);
    var first = Math.ceil(at * ratio - 0.001);
    for (var device = first; device < first + 8; ++device) {
      var exact = device / ratio * 64;
      if (Math.abs(exact - Math.round(exact)) < 0.001) {
        return (Math.round(exact) - units) / 64;
      }
    }
    return first / ratio - at;
  }

  // A change of pixel density alone (the window moved to a screen of
  // another scale, or zoomed with its size kept) fires no resize: the page
  // asks for a change of the density it has now, and again after each.
  function watchDensity() {
    if (!window.matchMedia) {
      return;
    }
    var query = window.matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
    var changed = function () {
      if (query.removeEventListener) {
        query.removeEventListener("change", changed);
      } else {
        query.removeListener(changed);
      }
      fit();
      watchDensity();
    };
    if (query.addEventListener) {
      query.addEventListener("change", changed);
    } else {
      query.addListener(changed);
    }
  }

  // The canvas in the device pixels the browser gives it, where it tells
  // them: ratio times its size in CSS pixels, or, on a page scaled as a
  // whole, its size in CSS pixels. The status line above the picture,
  // changed, may move it.
  function watchSize() {
    if (!window.ResizeObserver) {
      return;
    }
    var observer = new ResizeObserver(function (entries) {
      var ratio = window.devicePixelRatio || 1;
      entries.forEach(function (entry) {
        var device = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
        var layout = entry.contentBoxSize && entry.contentBoxSize[0];
        if (entry.target === canvas && device && layout && ratio !== 1) {
          scaledAsWhole = Math.abs(device.inlineSize - layout.inlineSize) <= 1 &&
                          Math.abs(device.inlineSize - layout.inlineSize * ratio) > 1;
        }
      });
      fit();
    });
    try {
      observer.observe(canvas, { box: "device-pixel-content-box" });
    } catch (error) {
      observer.observe(canvas);
    }
    observer.observe(status);
  }

  fit();
  window.addEventListener("resize", fit);
  watchDensity();
  watchSize();

  // Keys and taps count from the moment the program starts, in the same
  // task as this: only then does the page ask for them.
  var theirStart = Module.onRuntimeInitialized;
  Module.onRuntimeInitialized = function () {
    status.textContent = "Press any key, or tap or click the picture, to stop.";
    if (theirStart) {
      theirStart();
    }
  };

  var failed = false;
  var theirExit = Module.onExit;
  Module.onExit = function (code) {
    // Without a canvas to draw on, the program says so itself and ends at
    // once.
    if (Module.framesShown === undefined) {
      failed = true;
      status.textContent = "This browser gives the program no canvas to draw on, so it cannot run here.";
    } else {
      status.textContent = "The run has ended. Reload the page to run it again.";
    }
    if (theirExit) {
      theirExit(code);
    }
  };

  // The program never got to draw: the page says what the program says when
  // it cannot, and in the status line why.
  function cannotStart(why) {
    if (failed || Module.framesShown !== undefined) {
      return;
    }
    failed = true;
    text.textContent = "\nSorry, graphics doesn't work\n";
    status.textContent = "";
    status.append.apply(status, [].concat(why));
  }

  // Why this browser runs no WebAssembly, if it runs none: it has none (or
  // has it turned off), or the site's policy refuses to compile any, even
  // an empty module.
  function withoutWebAssembly() {
    if (typeof WebAssembly !== "object") {
      return "This browser runs no WebAssembly (or has it turned off), which the program needs.";
    }
    try {
      new WebAssembly.Module(new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]));
    } catch (error) {
      return "The site's security policy does not allow WebAssembly, which the program needs.";
    }
    return null;
  }

  // The site's policy shows only once WebAssembly is compiled.
  if (typeof WebAssembly !== "object") {
    cannotStart(withoutWebAssembly());
  }

  // The program stops itself where its own loading fails (without
  // WebAssembly, or in the one-file page) and then throws: the page has
  // said why, so that error is no longer the browser's to report.
  var aborted = false;
  var theirAbort = Module.onAbort;
  Module.onAbort = function (what) {
    aborted = true;
    cannotStart(withoutWebAssembly() || "The program could not start: " + what);
    if (theirAbort) {
      theirAbort(what);
    }
  };
  var reported = function (event) {
    if (aborted) {
      event.preventDefault();
    }
  };
  window.addEventListener("error", reported);
  window.addEventListener("unhandledrejection", reported);

  // A browser fetches nothing beside a page opened from a file: the page
  // points to the one-file page instead.
  function fromFile(name) {
    var single = name.replace(/\.wasm$/, "-standalone.html");
    var link = document.createElement("a");
    link.href = single;
    link.textContent = single;
    return ["This page loads " + name + " from beside it, which a browser does not allow for a page " +
            "opened from a file. Open ", link, " instead (all in one file), or serve this folder from a web server."];
  }

  // The program's WebAssembly, where it is a file beside the page (not in
  // the one-file page), is loaded here rather than by the program, so that
  // the page knows what went wrong: the file not there, the site's policy,
  // or the file itself. The program then waits for good.
  function load(url, name, imports, receive) {
    if (failed) {
      return;
    }
    var failure = function (why) {
      return { why: why };
    };
    fetch(url, { credentials: "same-origin" }).then(function (response) {
      if (!response.ok) {
        throw failure(name + ", which the program needs, is not on the server (" +
                      (response.status + " " + response.statusText).trim() + ").");
      }
      // Compiled as it arrives where the server names its type.
      if (WebAssembly.instantiateStreaming &&
          /^application\/wasm\b/.test(response.headers.get("Content-Type") || "")) {
        return WebAssembly.instantiateStreaming(response, imports);
      }
      return response.arrayBuffer().then(function (bytes) {
        return WebAssembly.instantiate(bytes, imports);
      });
    }, function () {
      throw failure(location.protocol === "file:" ? fromFile(name)
                                                  : name + ", which the program needs, could not be loaded.");
    }).then(function (result) {
      receive(result.instance, result.module);
    }, function (error) {
      cannotStart(error.why || withoutWebAssembly() || name + " could not be started: " + error.message);
    });
  }

  Module.locateFile = function (name, directory) {
    if (/\.wasm$/.test(name)) {
      Module.instantiateWasm = function (imports, receive) {
        load(directory + name, name, imports, receive);
        return {};
      };
    }
    return directory + name;
  };
})();
