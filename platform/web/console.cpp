// The console in a web page: text goes to the page's <pre id="console">
// (to the browser's own console when the page has none), and the keyboard
// is the page's: every key pressed on the page is one key press, except
// lone modifier and lock keys.
//
// The browser delivers key events only while the program sleeps; they wait
// in a queue of their own until the program asks. When the run ends the
// page stops listening, so nothing of the program is left running.

#include "platform/backend.h"

#include <emscripten.h>

#include <cstdlib>

// clang-format off

// A key press becomes its character and whether Ctrl was held, as one
// number: the character's code point, plus 2^21 with Ctrl. Enter, Tab,
// Backspace, Escape and Delete give their control characters; other named
// keys (cursor and function keys) give 0. A lone modifier or lock key is
// no key press.
EM_JS(void, listenToKeys, (), {
    var lone = ["Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper", "Fn",
                "FnLock", "CapsLock", "NumLock", "ScrollLock", "Symbol", "SymbolLock"];
    var named = {"Enter": 13, "Tab": 9, "Backspace": 8, "Escape": 27, "Delete": 127};
    var moving = [" ", "Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp",
                  "PageDown", "Home", "End"];
    var keys = [];
    var onKey = function(event) {
        if (lone.indexOf(event.key) >= 0 || keys.length >= 256) {
            return;
        }
        var character = 0;
        if (Array.from(event.key).length == 1) {
            character = event.key.codePointAt(0);
        } else if (named.hasOwnProperty(event.key)) {
            character = named[event.key];
        }
        keys.push(character + (event.ctrlKey ? 0x200000 : 0));
        // The key is the program's: it does not also scroll the page or move
        // the focus. Browser shortcuts keep working.
        if (moving.indexOf(event.key) >= 0 && !event.ctrlKey && !event.altKey && !event.metaKey) {
            event.preventDefault();
        }
    };
    window.addEventListener("keydown", onKey);
    Module["planetenKeys"] = {
        take: function() { return keys.length > 0 ? keys.shift() : -1; },
        stop: function() { window.removeEventListener("keydown", onKey); keys.length = 0; }
    };
});

EM_JS(int, takePageKey, (), {
    return Module["planetenKeys"].take();
});

EM_JS(void, stopListening, (), {
    Module["planetenKeys"].stop();
});

EM_JS(void, appendText, (const char* text, int length), {
    var s = UTF8ToString(text, length);
    var out = document.getElementById("console");
    if (out) {
        out.append(s);
    } else {
        console.log(s);
    }
});

// clang-format on

namespace {

extern "C" void stopListeningAtExit()
{
    stopListening();
}

}  // namespace

namespace backend {

const char* const lineEnd = "\n";

void startConsole()
{
    listenToKeys();
    std::atexit(stopListeningAtExit);
}

void writeConsole(const char* text, std::size_t length)
{
    appendText(text, static_cast<int>(length));
}

void pollConsole()
{
    const int key = takePageKey();
    if (key >= 0) {
        constexpr int control = 0x200000;
        kit::keyPressed({.character = static_cast<char32_t>(key & (control - 1)),
                         .control = (key & control) != 0});
    }
}

}  // namespace backend
