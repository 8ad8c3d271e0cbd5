// How soon the browser build shows its first frames in headless Chromium:
// the served page (over HTTP from a local server) and the one-file page
// (opened from a file), each loaded afresh ROUNDS times. Times are from the
// start of navigation to the canvas opening (frame 0, the cleared picture)
// and to frame 1, the first of the run; each figure is the median.
//
// Usage: node bench/web_first_frame.mjs [SITE_DIR [ROUNDS]] (defaults:
// build/web, 9).

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { chromium } from 'playwright-core';

const site = path.resolve(process.argv[2] ?? 'build/web');
const rounds = Number(process.argv[3] ?? 9);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((request, response) => {
    const name = request.url === '/' ? 'index.html' : request.url.slice(1);
    if (['index.html', 'planeten.js', 'planeten.wasm'].includes(name)) {
        response.writeHead(200, { 'Content-Type': types[path.extname(name)] });
        response.end(fs.readFileSync(path.join(site, name)));
    } else {
        response.writeHead(404);
        response.end();
    }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});

// The page's frame counter watched as it is written, so the times are the
// frames' own, not those of whoever polls.
function watchFrames() {
    let shown;
    window.frameTimes = [];
    window.Module = {};
    Object.defineProperty(window.Module, 'framesShown', {
        enumerable: true,
        get: () => shown,
        set: (n) => {
            shown = n;
            // -1 as the canvas opens, 0 once frame 0 is on it.
            if (n !== undefined && window.frameTimes[n + 1] === undefined) {
                window.frameTimes[n + 1] = performance.now();
            }
        },
    });
}

async function firstFrames(url) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(watchFrames);
    await page.goto(url);
    await page.waitForFunction(() => window.frameTimes[2] !== undefined);
    const times = await page.evaluate(() => window.frameTimes.slice(1, 3));
    await context.close();
    return times;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pages = {
    'served page (HTTP)': `http://127.0.0.1:${server.address().port}/`,
    'planeten-standalone.html (file)': `file://${path.join(site, 'planeten-standalone.html')}`,
};
for (const [name, url] of Object.entries(pages)) {
    const runs = [];
    for (let k = 0; k < rounds; ++k) {
        runs.push(await firstFrames(url));
    }
    console.log(`${name}: frame 0 at ${median(runs.map((r) => r[0])).toFixed(1)} ms, ` +
                `frame 1 at ${median(runs.map((r) => r[1])).toFixed(1)} ms (median of ${rounds})`);
}
await browser.close();
server.close();
