// The browser build's page in a real headless browser, the one a test file
// names (browsers.mjs): the page as a person uses it (on a desktop, on a
// phone held either way, on screens of any density and moved between them,
// from a file, under a site's strict security policy, without WebAssembly
// or JavaScript), its picture against the native recorder's frames, and its
// timing against a page that only sleeps. One browser for the whole file;
// a fresh context for each test.
//
// Environment: PLANETEN_WEB (the built page, default build/web),
// PLANETEN_NATIVE_BUILD (a native build's tree with the recorder, default
// build/gcc-release).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { GifReader } from 'omggif';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.PLANETEN_WEB ?? path.join(root, 'build/web');
const nativeBuild = process.env.PLANETEN_NATIVE_BUILD ?? path.join(root, 'build/gcc-release');
const recorder = path.join(nativeBuild, 'planeten-record');

const prompt = 'Press any key to finish the program';
const sorry = "\nSorry, graphics doesn't work\n";
const standalone = 'planeten-standalone.html';

// A strict site's policy: nothing from elsewhere, nothing inline, and
// WebAssembly allowed; every page of the program is served under it. The
// second refuses WebAssembly too; the third allows what is inline (for the
// one-file page) but no WebAssembly.
const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
const refusing = "default-src 'self'; script-src 'self'";
const inlineOnly = "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:";

// The floor for timing: a page that only runs setTimeout(50) in a loop,
// counting its turns where the program's page counts its frames.
const floorPage = `<!DOCTYPE html><html><body><script>
window.Module = { framesShown: 0 };
(function turn() { window.Module.framesShown += 1; setTimeout(turn, 50); })();
</script></body></html>`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
                '.svg': 'image/svg+xml' };
const siteFiles = ['index.html', 'page.js', 'page.css', 'icon.svg', 'planeten.js', 'planeten.wasm', standalone];

// While set, planeten.wasm is answered only once this promise settles.
let wasmHeld = null;
// Every request the server answered, with its status.
const served = [];

// The site, under the strict policy; `?refuse` is a page under the policy
// that refuses WebAssembly, `?inline` one under the policy that allows only
// what is inline, and /without-wasm/ the site with planeten.wasm missing.
function serve(request, response) {
    const url = new URL(request.url, 'http://localhost');
    const missingWasm = url.pathname.startsWith('/without-wasm/');
    const file = missingWasm ? url.pathname.slice('/without-wasm'.length) : url.pathname;
    const name = file === '/' ? 'index.html' : file.slice(1);
    const answer = (status, headers) => {
        served.push({ url: request.url, status });
        response.writeHead(status, headers);
    };
    if (name === 'floor.html') {
        answer(200, { 'Content-Type': 'text/html' });
        response.end(floorPage);
        return;
    }
    if (!siteFiles.includes(name) || (missingWasm && name === 'planeten.wasm')) {
        answer(404);
        response.end();
        return;
    }
    answer(200, { 'Content-Type': types[path.extname(name)],
                  'Content-Security-Policy': url.searchParams.has('refuse') ? refusing
                                             : url.searchParams.has('inline') ? inlineOnly : policy });
    const body = fs.readFileSync(path.join(site, name));
    if (name === 'planeten.wasm' && wasmHeld) {
        wasmHeld.then(() => response.end(body));
        return;
    }
    response.end(body);
}

// Frames 1 to `last` of the native recorder as RGBA, the ones asked for.
function recorderFrames(last, wanted) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'planeten-web-'));
    try {
        const file = path.join(dir, 'run.gif');
        execFileSync(recorder, ['--frames', String(last), '--gif', file]);
        const reader = new GifReader(fs.readFileSync(file));
        assert.equal(reader.numFrames(), last);
        const picture = Buffer.alloc(reader.width * reader.height * 4);
        const frames = new Map();
        for (let k = 0; k < last; ++k) {
            // Each frame is drawn over the one before.
            reader.decodeAndBlitFrameRGBA(k, picture);
            if (wanted.includes(k + 1)) {
                frames.set(k + 1, Buffer.from(picture));
            }
        }
        return frames;
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// A PNG as the browsers write their screenshots (8 bits a channel, RGB or
// RGBA, not interlaced), as RGBA.
function decodePng(png) {
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    let offset = 8;
    let header;
    const data = [];
    while (offset < png.length) {
        const length = png.readUInt32BE(offset);
        const type = png.toString('latin1', offset + 4, offset + 8);
        const body = png.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
                       colour: body[9], interlace: body[12] };
        } else if (type === 'IDAT') {
            data.push(body);
        }
        offset += 12 + length;
    }
    const { width, height, depth, colour, interlace } = header;
    assert.ok(depth === 8 && (colour === 2 || colour === 6) && interlace === 0, JSON.stringify(header));
    const channels = colour === 6 ? 4 : 3;
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const rows = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const left = x >= channels ? rows[y * stride + x - channels] : 0;
            const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
            const corner = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
            let predicted = 0;
            if (filter === 1) {
                predicted = left;
            } else if (filter === 2) {
                predicted = up;
            } else if (filter === 3) {
                predicted = (left + up) >> 1;
            } else if (filter === 4) {
                const p = left + up - corner;
                const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
                predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
            }
            rows[y * stride + x] = (line[x] + predicted) & 0xff;
        }
    }
    const pixels = Buffer.alloc(width * height * 4, 0xff);
    for (let k = 0; k < width * height; ++k) {
        rows.copy(pixels, k * 4, k * channels, k * channels + 3);
    }
    return { width, height, pixels };
}

// An RGBA picture `size` pixels square, each pixel made `scale` by `scale`.
function scaled(pixels, size, scale) {
    const out = Buffer.alloc(size * scale * size * scale * 4);
    for (let y = 0; y < size * scale; ++y) {
        for (let x = 0; x < size * scale; ++x) {
            const from = (Math.floor(y / scale) * size + Math.floor(x / scale)) * 4;
            pixels.copy(out, (y * size * scale + x) * 4, from, from + 4);
        }
    }
    return out;
}

const rgb = (pixels, k) => (pixels[k] << 16) | (pixels[k + 1] << 8) | pixels[k + 2];

// The colours of an RGBA picture, as 0xRRGGBB.
function colours(pixels) {
    const found = new Set();
    for (let k = 0; k < pixels.length; k += 4) {
        found.add(rgb(pixels, k));
    }
    return found;
}

function differingPixels(a, b) {
    assert.equal(a.length, b.length);
    let count = 0;
    for (let k = 0; k < a.length; k += 4) {
        if (a[k] !== b[k] || a[k + 1] !== b[k + 1] || a[k + 2] !== b[k + 2] || a[k + 3] !== b[k + 3]) {
            ++count;
        }
    }
    return count;
}

// The part of a decoded picture from (left, top), `width` by `height`.
function crop(picture, left, top, width, height) {
    const pixels = new Uint8Array(width * height * 4);
    for (let y = 0; y < height; ++y) {
        const from = ((top + y) * picture.width + left) * 4;
        pixels.set(picture.pixels.subarray(from, from + width * 4), y * width * 4);
    }
    return { width, height, pixels };
}

// The palette's colours the program draws with (black, blue, green, red),
// as 0xRRGGBB; the page's background is white.
const drawn = new Set([0x000000, 0x0000b0, 0x00b000, 0xb00000]);

// A fixture that shows every column and row of the picture: pixel (x, y)
// in one of those four colours by whether x and y are odd.
async function paintChecker(page) {
    await page.evaluate(() => {
        const canvas = document.getElementById('graph');
        const context = canvas.getContext('2d');
        const image = context.createImageData(canvas.width, canvas.height);
        const four = [[0, 0, 0], [176, 0, 0], [0, 176, 0], [0, 0, 176]];
        for (let y = 0; y < canvas.height; ++y) {
            for (let x = 0; x < canvas.width; ++x) {
                image.data.set([...four[(x % 2) + 2 * (y % 2)], 255], (y * canvas.width + x) * 4);
            }
        }
        context.putImageData(image, 0, 0);
    });
}

// The picture in a shot of the page around it: the box of the program's
// colours, which the page's own are not.
function shownPicture(png) {
    const shot = decodePng(png);
    let [left, top, right, bottom] = [shot.width, shot.height, -1, -1];
    for (let y = 0; y < shot.height; ++y) {
        for (let x = 0; x < shot.width; ++x) {
            if (drawn.has(rgb(shot.pixels, (y * shot.width + x) * 4))) {
                [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x),
                                              Math.max(bottom, y)];
            }
        }
    }
    return crop(shot, left, top, right - left + 1, bottom - top + 1);
}

// The page's box of the picture, a few pixels around it, in page pixels
// that start and end on whole screen pixels (a shot from between two is
// resampled), and the step in page pixels by which they do.
const pictureClip = (page) => page.evaluate(() => {
    const box = document.getElementById('graph').getBoundingClientRect();
    const ratio = window.devicePixelRatio;
    let step = 1;
    while (step < 64 && Math.abs(step * ratio - Math.round(step * ratio)) > 1e-6) {
        ++step;
    }
    const down = (v) => Math.floor(v / step) * step;
    const up = (v) => Math.ceil(v / step) * step;
    const [left, top] = [down(Math.max(box.left + scrollX - 2, 0)), down(Math.max(box.top + scrollY - 2, 0))];
    return { clip: { x: left, y: top, width: up(box.right + scrollX + 2 - left), height: up(box.bottom + scrollY + 2 - top) },
             step };
});

// The runs of one colour along a line of pixels: with the checker, the
// widths of the columns or rows it crosses.
function runs(line) {
    const lengths = [1];
    for (let k = 1; k < line.length; ++k) {
        if (line[k] === line[k - 1]) {
            lengths[lengths.length - 1] += 1;
        } else {
            lengths.push(1);
        }
    }
    return lengths;
}

// The picture's pixels on the screen along a line across its middle (a
// strip of the page a screen pixel or a few high, or wide), from its first
// pixel in a colour the program draws with to its last.
function acrossPicture(png, across) {
    const shot = decodePng(png);
    const [length, middle] = across ? [shot.width, Math.floor(shot.height / 2)] : [shot.height, Math.floor(shot.width / 2)];
    const line = [];
    for (let k = 0; k < length; ++k) {
        line.push(rgb(shot.pixels, (across ? middle * shot.width + k : k * shot.width + middle) * 4));
    }
    const first = line.findIndex((colour) => drawn.has(colour));
    const last = line.findLastIndex((colour) => drawn.has(colour));
    return line.slice(first, last + 1);
}

// The picture on the screen, along its middle row and its middle column
// (with the checker, smoothing or a row or column lost shows on any): its
// size in the screen's pixels, how many of those pixels are of colours the
// program does not draw with (blended, smoothed), and the widths of its
// columns and rows.
async function onScreen(kind, page) {
    const { clip: { x, y, width, height }, step } = await pictureClip(page);
    const middle = (from, size) => from + Math.floor(size / 2 / step) * step;
    const row = acrossPicture(await kind.shoot(page, { x, y: middle(y, height), width, height: step }), true);
    const column = acrossPicture(await kind.shoot(page, { x: middle(x, width), y, width: step, height }), false);
    return { width: row.length, height: column.length,
             off: [...row, ...column].filter((colour) => !drawn.has(colour)).length,
             columns: runs(row), rows: runs(column) };
}

// What is wrong with the picture `width` screen pixels wide (checkered) as
// shown: its size, any smoothing, and its columns and rows, each `width` /
// 600 pixels where that is whole, else one or the other whole number next
// to it.
function checkerFaults(shown, width) {
    const faults = [];
    if (shown.width !== width || shown.height !== width) {
        faults.push(`${shown.width} by ${shown.height} pixels`);
    }
    if (shown.off !== 0) {
        faults.push(`${shown.off} pixels smoothed`);
    }
    const whole = [Math.floor(width / 600), Math.ceil(width / 600)];
    for (const [name, runs] of [['columns', shown.columns], ['rows', shown.rows]]) {
        const widths = {};
        for (const run of runs) {
            widths[run] = (widths[run] ?? 0) + 1;
        }
        if (runs.length !== 600 || runs.some((run) => !whole.includes(run))) {
            faults.push(`${runs.length} ${name}, so many of each width: ${JSON.stringify(widths)}`);
        }
    }
    return faults;
}

export function pageTests(kind) {
    let server;
    let origin;
    let browser;

    before(async () => {
        server = http.createServer(serve);
        await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
        origin = `http://127.0.0.1:${server.address().port}`;
        browser = await kind.launch();
    });

    after(async () => {
        await browser?.close();
        server?.close();
    });

    // Before the page's own scripts run, the page learns the program's exit
    // status, counts every timer it starts and every resize, and notes what
    // the site's policy refused and the errors no one handled; `noCanvas`
    // takes the 2D context away, `noWebAssembly` WebAssembly.
    async function watch(page, { noCanvas = false, noWebAssembly = false } = {}) {
        await page.addInitScript(([takeCanvas, takeWebAssembly]) => {
            window.Module = { onExit: (status) => { window.exitStatus = status; } };
            window.refused = [];
            document.addEventListener('securitypolicyviolation',
                                      (event) => window.refused.push(`${event.violatedDirective} ${event.blockedURI}`));
            // Errors and rejections no one handled: what the browser reports
            // as uncaught.
            window.uncaught = [];
            const note = (what) => (event) => setTimeout(() => {
                if (!event.defaultPrevented) {
                    window.uncaught.push(String(what(event)));
                }
            });
            window.addEventListener('error', note((event) => event.error ?? event.message));
            window.addEventListener('unhandledrejection', note((event) => event.reason));
            window.resizes = 0;
            window.addEventListener('resize', () => { window.resizes += 1; });
            window.timersStarted = 0;
            for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame']) {
                const original = window[name];
                window[name] = function (...args) {
                    window.timersStarted += 1;
                    return original.apply(this, args);
                };
            }
            if (takeCanvas) {
                HTMLCanvasElement.prototype.getContext = () => null;
            }
            if (takeWebAssembly) {
                delete window.WebAssembly;
            }
        }, [noCanvas, noWebAssembly]);
    }

    // Opens the program's page (`url`, by default the served one), watched,
    // in a fresh context (`device`: its viewport and kind of screen).
    async function openProgram({ noCanvas = false, noWebAssembly = false, height = 900, url, device } = {}) {
        const context = await browser.newContext(device ?? { viewport: { width: 800, height } });
        const page = await context.newPage();
        const requests = [];
        page.on('request', (request) => requests.push(request.url()));
        const errors = [];
        page.on('pageerror', (error) => errors.push(String(error)));
        await watch(page, { noCanvas, noWebAssembly });
        await page.goto(url ?? `${origin}/`);
        return { context, page, requests, errors };
    }

    const consoleText = (page) => page.evaluate(() => document.getElementById('console').textContent);
    // What the page says of the run, outside the program's own text.
    const statusText = (page) => page.evaluate(() => document.getElementById('status')?.textContent ?? '');
    const framesShown = (page) => page.evaluate(() => window.Module.framesShown ?? 0);
    const exitStatus = (page) => page.evaluate(() => window.exitStatus);

    async function waitForFrames(page, count) {
        await page.waitForFunction((n) => (window.Module.framesShown ?? 0) >= n, count);
    }

    async function waitForEnd(page) {
        await page.waitForFunction(() => window.exitStatus !== undefined);
    }

    // Until the picture is `width` screen pixels wide, at most `seconds`.
    async function waitForWidth(page, width, seconds = 10) {
        await page.waitForFunction((wanted) => {
            const box = document.getElementById('graph').getBoundingClientRect();
            return Math.abs(box.width * window.devicePixelRatio - wanted) < 0.5;
        }, width, { timeout: seconds * 1000 }).catch(async () => {
            const now = await page.evaluate(() => [document.getElementById('graph').getBoundingClientRect().width,
                                                   window.devicePixelRatio]);
            assert.fail(`the picture is ${now[0]} page pixels wide at ratio ${now[1]}, not ${width} screen pixels`);
        });
    }

    // The canvas's pixels and the frame they belong to, read in one task, so
    // that no frame is shown in between.
    async function canvasFrame(page) {
        const { frame, base64 } = await page.evaluate(() => {
            const canvas = document.getElementById('graph');
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let binary = '';
            for (let k = 0; k < data.length; k += 0x8000) {
                binary += String.fromCharCode(...data.subarray(k, k + 0x8000));
            }
            return { frame: window.Module.framesShown, base64: btoa(binary) };
        });
        return { frame, pixels: Buffer.from(base64, 'base64') };
    }

    describe('the page', () => {
        test('asks nothing of the network and writes the prompt, then the closing line end after a key', async () => {
            const { context, page, requests, errors } = await openProgram();
            await waitForFrames(page, 3);
            assert.equal(await consoleText(page), `\n${prompt}`);
            assert.equal(await exitStatus(page), undefined);
            await page.keyboard.press('x');
            await waitForEnd(page);
            assert.equal(await consoleText(page), `\n${prompt}\n`);
            assert.equal(await exitStatus(page), 0);
            for (const url of requests) {
                assert.ok(url.startsWith(`${origin}/`), `request outside the page's own server: ${url}`);
            }
            assert.deepEqual(errors, []);
            await context.close();
        });

        test('shows exactly the frames of the native recorder', async () => {
            const { context, page } = await openProgram();
            await waitForFrames(page, 20);
            const during = await canvasFrame(page);
            await page.keyboard.press('q');
            await waitForEnd(page);
            const last = await canvasFrame(page);
            await context.close();
            assert.ok(during.frame >= 20 && last.frame > during.frame);
            const expected = recorderFrames(last.frame, [during.frame, last.frame]);
            assert.equal(differingPixels(during.pixels, expected.get(during.frame)), 0, `frame ${during.frame}`);
            assert.equal(differingPixels(last.pixels, expected.get(last.frame)), 0, `frame ${last.frame}`);
            // Frames do differ from each other, so the comparison can tell them apart.
            assert.notEqual(differingPixels(last.pixels, expected.get(during.frame)), 0);
        });

        // Chromium only: the script time and the listeners come from CDP.
        if (kind.cdp) {
            test('after the end, the canvas stays as it is and nothing of the program runs', async () => {
                const { context, page } = await openProgram();
                await waitForFrames(page, 3);
                await page.keyboard.press('Enter');
                await waitForEnd(page);
                const cdp = await context.newCDPSession(page);
                await cdp.send('Performance.enable');
                const metric = async (name) =>
                    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
                const ended = await canvasFrame(page);
                const timers = await page.evaluate(() => window.timersStarted);
                const script = await metric('ScriptDuration');
                await sleep(1000);
                // A key after the end is nobody's: it changes nothing either.
                await page.keyboard.press('y');
                await sleep(200);
                const later = await canvasFrame(page);
                assert.equal(later.frame, ended.frame);
                assert.equal(differingPixels(later.pixels, ended.pixels), 0);
                assert.equal(await page.evaluate(() => window.timersStarted), timers);
                assert.equal(await consoleText(page), `\n${prompt}\n`);
                // Only this test's own reads ran script in the page meanwhile.
                assert.ok((await metric('ScriptDuration')) - script < 0.05, 'script ran after the end');
                // And the page no longer listens for keys.
                const { result } = await cdp.send('Runtime.evaluate', { expression: 'window' });
                const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
                assert.deepEqual(listeners.filter((l) => l.type.startsWith('key')), []);
                await context.close();
            });
        }

        test('says graphics does not work when the page has no 2D canvas', async () => {
            const { context, page, errors } = await openProgram({ noCanvas: true });
            await waitForEnd(page);
            assert.equal(await consoleText(page), sorry);
            assert.equal(await exitStatus(page), 0);
            assert.equal(await framesShown(page), 0);
            assert.match(await statusText(page), /no canvas/);
            assert.deepEqual(errors, []);
            await context.close();
        });
    });

    describe('the page around the program', () => {
        test('says the run has ended once it has, outside the program\'s text, in a live status line', async () => {
            const { context, page } = await openProgram();
            await waitForFrames(page, 3);
            // Read out by a screen reader as it changes, without taking the
            // focus.
            const status = page.getByRole('status');
            assert.equal(await status.getAttribute('aria-live'), 'polite');
            const running = await status.textContent();
            assert.match(running, /press any key/i);
            assert.doesNotMatch(running, /ended/i);
            await page.keyboard.press('x');
            await waitForEnd(page);
            const ended = await status.textContent();
            assert.match(ended, /the run has ended/i);
            assert.doesNotMatch(ended, /press any key/i);
            // The program's own text is as it was.
            assert.equal(await consoleText(page), `\n${prompt}\n`);
            await context.close();
        });

        test('asks for a key only once the program takes keys', async () => {
            let release;
            wasmHeld = new Promise((resolve) => { release = resolve; });
            try {
                const { context, page } = await openProgram();
                // planeten.wasm still on its way: a key now would reach nothing.
                await page.waitForFunction(() => document.getElementById('status').textContent !== '');
                assert.doesNotMatch(await statusText(page), /press any key/i);
                release();
                await waitForFrames(page, 3);
                assert.match(await statusText(page), /press any key/i);
                await page.keyboard.press('x');
                await waitForEnd(page);
                assert.equal(await exitStatus(page), 0);
                await context.close();
            } finally {
                wasmHeld = null;
                release();
            }
        });

        test(`runs under the policy ${policy}, with no failed request and no error in the browser's console`, async () => {
            served.length = 0;
            const { context, page, errors } = await openProgram();
            const messages = [];
            page.on('console', (message) => {
                if (message.type() === 'error' || message.type() === 'warning') {
                    messages.push(message.text());
                }
            });
            const failed = [];
            page.on('requestfailed', (request) => failed.push(request.url()));
            await waitForFrames(page, 20);
            // The browser asks for the page's icon once the page has loaded.
            await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
            await page.keyboard.press('x');
            await waitForEnd(page);
            const refused = await page.evaluate(() => window.refused);
            await context.close();
            assert.deepEqual(refused, []);
            assert.deepEqual(failed, []);
            assert.deepEqual(messages, []);
            assert.deepEqual(errors, []);
            assert.deepEqual(served.filter((s) => s.status !== 200), []);
            assert.deepEqual(served.map((s) => s.url).sort(),
                             ['/', '/icon.svg', '/page.css', '/page.js', '/planeten.js', '/planeten.wasm']);
        });

        // Chromium only: WebDriver BiDi cannot turn JavaScript off in Firefox.
        if (kind.scriptingOff) {
            test('with JavaScript off, says that the animation needs it, and shows no empty picture', async () => {
                const context = await browser.newContext({ javaScriptEnabled: false });
                const page = await context.newPage();
                await page.goto(`${origin}/`);
                assert.ok(await page.getByText(/needs JavaScript/).isVisible());
                assert.equal(await page.locator('#graph').isVisible(), false);
                assert.equal(await page.getByText(/press any key/i).isVisible(), false);
                await context.close();
            });
        }
    });

    describe('screens and phones', () => {
        // The picture on screens of other pixel densities, ended so that it
        // holds still: every pixel of a screenshot of the canvas is one of the
        // recorded frame's colours, and where the canvas can map to a whole
        // number of device pixels a canvas pixel, the screenshot is that frame
        // made so many times larger.
        const phone = { viewport: { width: 375, height: 667 }, isMobile: true, hasTouch: kind.touch };
        const screens = [
            { name: 'a desktop at device pixel ratio 2', scale: 2,
              device: { viewport: { width: 800, height: 900 }, deviceScaleFactor: 2 } },
            { name: 'a phone 375 pixels wide at ratio 2', scale: 1, device: { ...phone, deviceScaleFactor: 2 } },
            { name: 'a phone 375 pixels wide at ratio 3', scale: null, device: { ...phone, deviceScaleFactor: 3 } },
            { name: 'a desktop at ratio 1.5', scale: null,
              device: { viewport: { width: 800, height: 900 }, deviceScaleFactor: 1.5 } },
            // The picture's place on the page in fractions of a device pixel:
            // the text above it 86 pixels high makes 107.5 at 1.25; at a zoom
            // of 110 % its width is no whole number of layout units.
            { name: 'a desktop at ratio 1.25', scale: 1,
              device: { viewport: { width: 800, height: 900 }, deviceScaleFactor: 1.25 } },
            { name: 'a desktop zoomed to 110 %', scale: 1,
              device: { viewport: { width: 800, height: 900 }, deviceScaleFactor: 1.1 } },
            // 1,200 screen pixels are 533.33 page pixels: a page scaled as a
            // whole shows a canvas of 533 or 534 as 1,199 or 1,202.
            { name: 'a desktop at ratio 2.25', scale: 2,
              device: { viewport: { width: 800, height: 900 }, deviceScaleFactor: 2.25 } },
        ];
        for (const { name, scale, device } of screens) {
            test(`on ${name}, the picture is sharp`, async () => {
                const { context, page } = await openProgram({ device });
                await waitForFrames(page, 3);
                await page.keyboard.press('x');
                await waitForEnd(page);
                const { frame } = await canvasFrame(page);
                const { clip } = await pictureClip(page);
                const shot = shownPicture(await kind.shoot(page, clip));
                const width = await page.evaluate(() => document.documentElement.scrollWidth);
                await context.close();
                assert.ok(width <= device.viewport.width, `page ${width} pixels wide`);
                const expected = recorderFrames(frame, [frame]).get(frame);
                const palette = colours(expected);
                let off = 0;
                for (let k = 0; k < shot.pixels.length; k += 4) {
                    off += palette.has(rgb(shot.pixels, k)) ? 0 : 1;
                }
                assert.equal(off, 0, `${off} pixels of ${colours(shot.pixels).size} colours off the frame's ${palette.size}`);
                if (scale !== null) {
                    assert.deepEqual([shot.width, shot.height], [600 * scale, 600 * scale]);
                    assert.equal(differingPixels(shot.pixels, scaled(expected, 600, scale)), 0, `frame ${frame}`);
                }
            });
        }

        // Every density from 1 to 4 in quarters, and two between, in one
        // page: the picture checkered, each density set in turn as the screen
        // changes under the page. On a page 768 pixels wide, the picture's
        // 600 pixels a whole number of screen pixels each where that keeps
        // three quarters of 600 times the density, else 600 times it.
        const densities = [[1, 600], [1.1, 600], [1.25, 600], [1.5, 900], [1.75, 1050], [2, 1200], [2.25, 1200],
                           [2.5, 1200], [2.625, 1200], [2.75, 1650], [3, 1800], [3.25, 1800], [3.5, 1800],
                           [3.75, 1800], [4, 2400]];
        test(`at densities ${densities.map(([ratio]) => ratio).join(', ')}, each column and row of the picture is whole`, async () => {
            const { context, page } = await openProgram();
            await waitForFrames(page, 3);
            await page.keyboard.press('x');
            await waitForEnd(page);
            await paintChecker(page);
            const faults = [];
            for (const [ratio, width] of densities) {
                await kind.setDensity(page, ratio);
                await waitForWidth(page, width);
                const shown = await onScreen(kind, page);
                faults.push(...checkerFaults(shown, width).map((fault) => `at ${ratio}: ${fault}`));
            }
            await context.close();
            assert.deepEqual(faults, []);
        });

        // Screens whose own density this is, none emulated: the browser lays
        // the page out in their pixels. A browser for each, all at once.
        const own = [[1.1, 600], [2.25, 1200], [3.5, 1800]].filter(([ratio]) => kind.ownDensities.includes(ratio));
        test(`on screens whose own density is ${own.map(([ratio]) => ratio).join(', ')}, each column and row of the picture is whole`, async () => {
            const faults = await Promise.all(own.map(async ([ratio, width]) => {
                const { browser: scaled, page } = await kind.launchScaled(ratio);
                try {
                    await watch(page);
                    await page.goto(`${origin}/`);
                    await waitForFrames(page, 3);
                    await page.keyboard.press('x');
                    await waitForEnd(page);
                    await paintChecker(page);
                    await waitForWidth(page, width);
                    return checkerFaults(await onScreen(kind, page), width).map((fault) => `at ${ratio}: ${fault}`);
                } finally {
                    await scaled.close();
                }
            }));
            assert.deepEqual(faults.flat(), []);
        });

        // A change of density alone, while the program runs and with no
        // resize: the window moved to a screen of another scale. The
        // picture, still moving, is sized anew: 600 or 1,200 screen pixels,
        // not 750 or 1,350. (One change a page: Chromium's emulation lays
        // out the page for a later one only through a resize.)
        for (const [ratio, width] of [[1.25, 600], [2.25, 1200]]) {
            test(`a change of density from 1 to ${ratio} during the run sizes the picture anew, in whole screen pixels`, async () => {
                const { context, page } = await openProgram();
                await waitForFrames(page, 3);
                await kind.setDensity(page, ratio);
                await waitForWidth(page, width);
                const moving = await onScreen(kind, page);
                const resizes = await page.evaluate(() => window.resizes);
                assert.equal(await exitStatus(page), undefined, 'the run goes on');
                await page.keyboard.press('x');
                await waitForEnd(page);
                await paintChecker(page);
                const faults = checkerFaults(await onScreen(kind, page), width);
                await context.close();
                assert.equal(resizes, 0);
                assert.deepEqual([moving.width, moving.height, moving.off], [width, width, 0]);
                assert.deepEqual(faults, []);
            });
        }

        // A phone held sideways is wider than high: the whole picture on the
        // screen at once, and nothing to scroll sideways.
        test('on a phone held sideways, 740 by 360 at ratio 3, the whole picture is on the screen', async () => {
            const { context, page } = await openProgram({
                device: { viewport: { width: 740, height: 360 }, deviceScaleFactor: 3, isMobile: true, hasTouch: kind.touch },
            });
            await waitForFrames(page, 3);
            const layout = await page.evaluate(() => {
                const box = document.getElementById('graph').getBoundingClientRect();
                return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, scrollY,
                         width: document.documentElement.scrollWidth, high: document.documentElement.clientHeight };
            });
            await page.keyboard.press('x');
            await waitForEnd(page);
            const shown = await onScreen(kind, page);
            await context.close();
            assert.ok(layout.scrollY === 0 && layout.left >= 0 && layout.top >= 0 && layout.right <= 740 &&
                      layout.bottom <= layout.high, JSON.stringify(layout));
            assert.ok(layout.width <= 740, `page ${layout.width} pixels wide`);
            assert.equal(shown.off, 0, `${shown.off} pixels smoothed`);
        });

        test('a phone lays the page out at its own width, the picture within it', async () => {
            const { context, page } = await openProgram({ device: { ...phone, deviceScaleFactor: 2 } });
            await waitForFrames(page, 2);
            const layout = await page.evaluate(() => {
                const canvas = document.getElementById('graph').getBoundingClientRect();
                return { width: document.documentElement.scrollWidth, inner: window.innerWidth,
                         left: canvas.left, right: canvas.right };
            });
            await context.close();
            assert.ok(layout.width <= 375, `page ${layout.width} pixels wide`);
            assert.equal(layout.inner, 375);
            assert.ok(layout.left >= 0 && layout.right <= 375, JSON.stringify(layout));
        });

        // A tap with a finger, and a click with a mouse, on the picture is the
        // key press that ends the run; elsewhere on the page it is not. (Taps
        // in Chromium only, which emulates a touch screen.)
        const pointers = [
            { name: 'a tap', device: { ...phone, deviceScaleFactor: 2 }, touch: true,
              press: (locator) => locator.tap() },
            { name: 'a click', device: { viewport: { width: 800, height: 900 } }, touch: false,
              press: (locator) => locator.click() },
        ];
        for (const { name, device, touch, press } of pointers.filter((p) => kind.touch || !p.touch)) {
            test(`${name} on the picture ends the run, ${name} beside it does not`, async () => {
                const { context, page } = await openProgram({ device });
                await waitForFrames(page, 2);
                await press(page.locator('p').first());
                const before = await framesShown(page);
                await waitForFrames(page, before + 5);
                assert.equal(await exitStatus(page), undefined);
                await press(page.locator('#graph'));
                await waitForEnd(page);
                assert.equal(await exitStatus(page), 0);
                assert.equal(await consoleText(page), `\n${prompt}\n`);
                await context.close();
            });
        }
    });

    describe('where it cannot run', () => {
        // The program's own failure text, the page's reason beside it, and no
        // error left for the browser to report as uncaught. (Read in the page:
        // Firefox gives its own reports of what it refused, a policy's or a
        // read from another origin, as page errors too.)
        const failures = [
            { name: 'without WebAssembly', why: /runs no WebAssembly/,
              open: () => openProgram({ noWebAssembly: true }) },
            { name: `under the policy ${refusing}`, why: /security policy does not allow WebAssembly/,
              open: () => openProgram({ url: `${origin}/?refuse` }) },
            { name: 'with planeten.wasm missing from the site', why: /planeten\.wasm.*not on the server \(404/,
              open: () => openProgram({ url: `${origin}/without-wasm/` }) },
            { name: `${standalone} under the policy ${inlineOnly}`, why: /security policy does not allow WebAssembly/,
              open: () => openProgram({ url: `${origin}/${standalone}?inline` }) },
        ];
        for (const { name, why, open } of failures) {
            test(`${name}, says graphics does not work, and why`, async () => {
                const { context, page } = await open();
                await page.waitForFunction(() => document.getElementById('console').textContent !== '');
                // What the program would have done next has had its turn.
                await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
                assert.deepEqual(await page.evaluate(() => window.uncaught), []);
                assert.equal(await consoleText(page), sorry);
                const status = await statusText(page);
                assert.match(status, why);
                assert.doesNotMatch(status, /press any key/i);
                await context.close();
            });
        }

        test('the page opened from a file says why it cannot, and where to go instead', async () => {
            const url = `file://${path.join(site, 'index.html')}`;
            const { context, page } = await openProgram({ url });
            await page.waitForFunction(() => document.getElementById('console').textContent !== '');
            assert.equal(await consoleText(page), sorry);
            assert.match(await statusText(page), /from a file/i);
            const link = await page.locator('#status a').evaluate((a) => a.href);
            const uncaught = await page.evaluate(() => window.uncaught);
            await context.close();
            assert.equal(link, `file://${path.join(site, standalone)}`);
            assert.ok(fs.existsSync(path.join(site, standalone)));
            assert.deepEqual(uncaught, []);
        });

        test(`${standalone} runs from a file, with nothing beside it`, async () => {
            const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'planeten-page-'));
            try {
                fs.copyFileSync(path.join(site, standalone), path.join(dir, standalone));
                const url = `file://${path.join(dir, standalone)}`;
                const { context, page, requests, errors } = await openProgram({ url });
                await waitForFrames(page, 20);
                const during = await canvasFrame(page);
                await page.keyboard.press('x');
                await waitForEnd(page);
                assert.equal(await exitStatus(page), 0);
                assert.equal(await consoleText(page), `\n${prompt}\n`);
                assert.match(await statusText(page), /the run has ended/i);
                await context.close();
                assert.deepEqual(requests.filter((r) => r !== url && !r.startsWith('data:')), []);
                assert.deepEqual(errors, []);
                const expected = recorderFrames(during.frame, [during.frame]);
                assert.equal(differingPixels(during.pixels, expected.get(during.frame)), 0, `frame ${during.frame}`);
            } finally {
                fs.rmSync(dir, { recursive: true, force: true });
            }
        });

        test(`${standalone} without WebAssembly says graphics does not work, and why`, async () => {
            const url = `file://${path.join(site, standalone)}`;
            const { context, page } = await openProgram({ url, noWebAssembly: true });
            await page.waitForFunction(() => document.getElementById('console').textContent !== '');
            await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
            assert.deepEqual(await page.evaluate(() => window.uncaught), []);
            assert.equal(await consoleText(page), sorry);
            assert.match(await statusText(page), /runs no WebAssembly/);
            await context.close();
        });
    });

    describe('keys', () => {
        // Lone modifiers and lock keys are no key press; every other key ends
        // the run normally, Ctrl+C included. (WebDriver has no lock keys.)
        const ignored = ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock'].filter(kind.canPress);
        const ending = ['a', 'Shift+A', 'ArrowUp', 'F2', 'Escape', 'Tab', 'Control+c', 'Space', 'ä'];

        test(`${ignored.join(', ')} alone do not end the run, a letter then does`, async () => {
            const { context, page } = await openProgram();
            await waitForFrames(page, 2);
            for (const key of ignored) {
                await kind.pressKey(page, key);
            }
            const before = await framesShown(page);
            await waitForFrames(page, before + 5);
            assert.equal(await exitStatus(page), undefined);
            assert.equal(await consoleText(page), `\n${prompt}`);
            await page.keyboard.press('b');
            await waitForEnd(page);
            assert.equal(await consoleText(page), `\n${prompt}\n`);
            await context.close();
        });

        test('the key that ends the run does not scroll the page', async () => {
            const { context, page } = await openProgram({ height: 300 });
            await waitForFrames(page, 2);
            await page.keyboard.press('Space');
            await waitForEnd(page);
            assert.equal(await page.evaluate(() => window.scrollY), 0);
            // Once the run has ended, the page scrolls as any page does.
            await page.keyboard.press('Space');
            await page.waitForFunction(() => window.scrollY > 0);
            await context.close();
        });

        for (const key of ending) {
            test(`${key} ends the run with the closing line end`, async () => {
                const { context, page } = await openProgram();
                await waitForFrames(page, 2);
                await kind.pressKey(page, key);
                await waitForEnd(page);
                assert.equal(await exitStatus(page), 0);
                assert.equal(await consoleText(page), `\n${prompt}\n`);
                await context.close();
            });
        }
    });

    // Chromium only: the page's task time comes from CDP.
    if (kind.cdp) {
        describe('timing', () => {
            // Alternating runs of the program's page and the floor page, a few
            // seconds each: the frame period is the time over the frames shown,
            // the CPU the page's main-thread task time over the same time.
            async function measure(url, seconds) {
                const context = await browser.newContext();
                const page = await context.newPage();
                const cdp = await context.newCDPSession(page);
                await cdp.send('Performance.enable');
                const taskTime = async () =>
                    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
                await page.goto(url);
                await waitForFrames(page, 10);
                const read = () => page.evaluate(() => [performance.now(), window.Module.framesShown]);
                const [t0, n0] = await read();
                const task0 = await taskTime();
                await sleep(seconds * 1000);
                const [t1, n1] = await read();
                const task1 = await taskTime();
                await context.close();
                return { period: (t1 - t0) / (n1 - n0), cpu: (task1 - task0) / ((t1 - t0) / 1000) };
            }

            const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

            test('the frame period is within 1.1 times that of a page that only sleeps 50 ms', async (t) => {
                const program = [];
                const floor = [];
                for (let round = 0; round < 3; ++round) {
                    floor.push(await measure(`${origin}/floor.html`, 3));
                    program.push(await measure(`${origin}/`, 3));
                }
                const periods = { program: median(program.map((m) => m.period)), floor: median(floor.map((m) => m.period)) };
                const cpu = { program: median(program.map((m) => m.cpu)), floor: median(floor.map((m) => m.cpu)) };
                t.diagnostic(`frame period ${periods.program.toFixed(2)} ms, floor ${periods.floor.toFixed(2)} ms, ` +
                             `ratio ${(periods.program / periods.floor).toFixed(3)}`);
                t.diagnostic(`main-thread CPU ${(cpu.program * 100).toFixed(2)} %, floor ${(cpu.floor * 100).toFixed(2)} %`);
                assert.ok(periods.floor >= 50, `floor period ${periods.floor} ms`);
                assert.ok(periods.program <= 1.1 * periods.floor, `${periods.program} ms against ${periods.floor} ms`);
            });
        });
    }
}
