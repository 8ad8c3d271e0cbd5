// The browser build in a real headless Chromium: the page as a person uses
// it, its picture against the native recorder's frames, its timing against a
// page that only sleeps, and the size of what it downloads.
//
// Environment: PLANETEN_WEB (the built page, default build/web),
// PLANETEN_WEB_BUILD (the browser build's tree, default build/emscripten),
// PLANETEN_NATIVE_BUILD (a native build's tree with the recorder, default
// build/gcc-release), CHROMIUM (default /usr/bin/chromium).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { GifReader } from 'omggif';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.PLANETEN_WEB ?? path.join(root, 'build/web');
const webBuild = process.env.PLANETEN_WEB_BUILD ?? path.join(root, 'build/emscripten');
const nativeBuild = process.env.PLANETEN_NATIVE_BUILD ?? path.join(root, 'build/gcc-release');
const recorder = path.join(nativeBuild, 'planeten-record');
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

const prompt = 'Press any key to finish the program';

// The floor for timing: a page that only runs setTimeout(50) in a loop,
// counting its turns where the program's page counts its frames.
const floorPage = `<!DOCTYPE html><html><body><script>
window.Module = { framesShown: 0 };
(function turn() { window.Module.framesShown += 1; setTimeout(turn, 50); })();
</script></body></html>`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

let server;
let origin;
let browser;

function serve(request, response) {
    const name = request.url === '/' ? 'index.html' : request.url.slice(1);
    if (name === 'floor.html') {
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(floorPage);
        return;
    }
    if (!['index.html', 'planeten.js', 'planeten.wasm'].includes(name)) {
        response.writeHead(404);
        response.end();
        return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(name)] });
    response.end(fs.readFileSync(path.join(site, name)));
}

before(async () => {
    server = http.createServer(serve);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await chromium.launch({
        executablePath: browserPath,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
});

after(async () => {
    await browser?.close();
    server?.close();
});

// Opens the program's page in a fresh context. Before the page's own
// scripts run, the page learns the program's exit status and counts every
// timer it starts; `noCanvas` takes the 2D context away.
async function openProgram({ noCanvas = false, height = 900 } = {}) {
    const context = await browser.newContext({ viewport: { width: 800, height } });
    const page = await context.newPage();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.addInitScript((takeCanvas) => {
        window.Module = { onExit: (status) => { window.exitStatus = status; } };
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
    }, noCanvas);
    await page.goto(`${origin}/`);
    return { context, page, requests, errors };
}

const consoleText = (page) => page.evaluate(() => document.getElementById('console').textContent);
const framesShown = (page) => page.evaluate(() => window.Module.framesShown ?? 0);
const exitStatus = (page) => page.evaluate(() => window.exitStatus);

async function waitForFrames(page, count) {
    await page.waitForFunction((n) => (window.Module.framesShown ?? 0) >= n, count);
}

async function waitForEnd(page) {
    await page.waitForFunction(() => window.exitStatus !== undefined);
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

    test('says graphics does not work when the page has no 2D canvas', async () => {
        const { context, page } = await openProgram({ noCanvas: true });
        await waitForEnd(page);
        assert.equal(await consoleText(page), "\nSorry, graphics doesn't work\n");
        assert.equal(await exitStatus(page), 0);
        assert.equal(await framesShown(page), 0);
        await context.close();
    });
});

describe('keys', () => {
    // Lone modifiers and lock keys are no key press; every other key ends
    // the run normally, Ctrl+C included.
    const ignored = ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock'];
    const ending = ['a', 'Shift+A', 'ArrowUp', 'F2', 'Escape', 'Tab', 'Control+c', 'Space', 'ä'];

    // A key the test keyboard's layout lacks goes in through the browser's
    // own input path.
    async function press(context, page, key) {
        if (/^[\x20-\x7e]$|^[A-Z][A-Za-z0-9+]+$/.test(key)) {
            await page.keyboard.press(key);
            return;
        }
        const cdp = await context.newCDPSession(page);
        await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key });
        await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
    }

    test(`${ignored.join(', ')} alone do not end the run, a letter then does`, async () => {
        const { context, page } = await openProgram();
        await waitForFrames(page, 2);
        for (const key of ignored) {
            await page.keyboard.press(key);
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
            await press(context, page, key);
            await waitForEnd(page);
            assert.equal(await exitStatus(page), 0);
            assert.equal(await consoleText(page), `\n${prompt}\n`);
            await context.close();
        });
    }
});

describe('the build', () => {
    test('its WebAssembly follows the native course to the last bit for 200000 frames', () => {
        const args = ['200000', '1000'];
        const native = execFileSync(path.join(nativeBuild, 'tests/course_hash'), args, { encoding: 'utf8' });
        const wasm = execFileSync(process.execPath, [path.join(webBuild, 'course_hash.js'), ...args],
                                  { encoding: 'utf8' });
        assert.equal(native.split('\n').length, 201);
        assert.equal(wasm, native);
    });

    test('the page, its script and its WebAssembly are there, together under 200 kB', () => {
        const size = (name) => fs.statSync(path.join(site, name)).size;
        const html = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
        assert.match(html, /<canvas id="graph" width="600" height="600"/);
        assert.match(html, /<pre id="console"><\/pre>/);
        assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//, 'no resource from elsewhere');
        const total = size('planeten.js') + size('planeten.wasm');
        assert.ok(total < 200_000, `${total} bytes`);
    });
});

describe('timing', () => {
    // Alternating runs of the program's page and the floor page, a few
    // seconds each: the frame period is the time over the frames shown, the
    // CPU the page's main-thread task time over the same time.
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
