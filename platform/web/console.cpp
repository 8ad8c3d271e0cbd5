// The console in a web page: text goes to the page's <pre id="console">
// (to the browser's own console when the page has none), and the keyboard
// is the page's: every key pressed on the page is one key press, except
// lone modifier and lock keys, which the page names by their kinds.
//
// The browser delivers key events only while the program sleeps; they wait
// in a queue of their own until the program asks. When the run ends the
// page stops listening, so nothing of the program is left running.

#include "platform/backend.h"

#include <emscripten.h>

#include <cstdlib>

// clang-format off

// A key press becomes its character, whether Ctrl was held and its kind, as
// one number: the character's code point, plus 2^21 with Ctrl, plus 2^22
// times the kind (kit::KeyKind), which is 0 but for the keys nameKeyKind
// names. Enter, Tab, Backspace, Escape and Delete give their control
// characters; other named keys (cursor and function keys) give 0. The page
// holds as many keys as the kit does (`room`), and drops the rest.
EM_JS(void, listenToKeys, (int room), {
    var kinds = {};
    var named = {"Enter": 13, "Tab": 9, "Backspace": 8, "Escape": 27, "Delete": 127};
    var moving = [" ", "Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp",
                  "PageDown", "Home", "End"];
    var keys = [];
    var onKey = function(event) {
        if (keys.length >= room) {
            return;
        }
        var character = 0;
        if (Array.from(event.key).length == 1) {
            character = event.key.codePointAt(0);
        } else if (named.hasOwnProperty(event.key)) {
            character = named[event.key];
        }
        var kind = kinds.hasOwnProperty(event.key) ? kinds[event.key] : 0;
        keys.push(character + (event.ctrlKey ? 0x200000 : 0) + kind * 0x400000);
        // The key is the program's: it does not also scroll the page or move
        // the focus. Browser shortcuts keep working.
        if (moving.indexOf(event.key) >= 0 && !event.ctrlKey && !event.altKey && !event.metaKey) {
            event.preventDefault();
        }
    };
    window.addEventListener("keydown", onKey);
    Module["planetenKeys"] = {
        name: function(key, kind) { kinds[key] = kind; },
        take: function() { return keys.length > 0 ? keys.shift() : -1; },
        stop: function() { window.removeEventListener("keydown", onKey); keys.length = 0; }
    };
});

EM_JS(void, nameKeyKind, (const char* key, int kind), {
    Module["planetenKeys"].name(UTF8ToString(key), kind);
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

struct NamedKind {
    const char* key;  // as the page names it (KeyboardEvent.key)
    kit::KeyKind kind;
};

// The page's modifier and lock keys; any other key is ordinary.
constexpr NamedKind modifierKeys[] = {
    {"Shift", kit::KeyKind::shift},
    {"Control", kit::KeyKind::control},
    {"Alt", kit::KeyKind::alt},
    {"AltGraph", kit::KeyKind::altGraph},
    {"Meta", kit::KeyKind::meta},
    {"OS", kit::KeyKind::super},  // older browsers' name of the Windows key
    {"Super", kit::KeyKind::super},
    {"Hyper", kit::KeyKind::hyperKey},
    {"Fn", kit::KeyKind::fn},
    {"FnLock", kit::KeyKind::fnLock},
    {"CapsLock", kit::KeyKind::capsLock},
    {"NumLock", kit::KeyKind::numLock},
    {"ScrollLock", kit::KeyKind::scrollLock},
    {"Symbol", kit::KeyKind::symbol},
    {"SymbolLock", kit::KeyKind::symbolLock},
};

extern "C" void stopListeningAtExit()
{
    stopListening();
}

}  // namespace

namespace backend {

const char* const lineEnd = "\n";

void startConsole()
{
    listenToKeys(static_cast<int>(kit::keyQueueSize));
    for (const NamedKind& named : modifierKeys) {
        nameKeyKind(named.key, static_cast<int>(named.kind));
    }
    std::atexit(stopListeningAtExit);
}

void writeConsole(const char* text, std::size_t length)
{
    appendText(text, static_cast<int>(length));
}

void pollConsole()
{
    // The keys that do not count are handed on for the kit to drop, and
    // read past: the one key read is the first that counts.
    constexpr int control = 0x200000;
    constexpr int kind = 0x400000;
    for (int key = takePageKey(); key >= 0; key = takePageKey()) {
        const kit::Keystroke press{.character = static_cast<char32_t>(key & (control - 1)),
                                   .control = (key & control) != 0,
                                   .kind = static_cast<kit::KeyKind>(key / kind)};
        kit::keyPressed(press);
        if (kit::countsAsKeyPress(press.kind)) {
            return;
        }
    }
}

}  // namespace backend
