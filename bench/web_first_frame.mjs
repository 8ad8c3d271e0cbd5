// How soon the browser build shows its first frames in a headless browser:
// the served page (over HTTP from a local server, under the strict policy
// the tests serve it with) and the one-file page (opened from a file), each
// loaded afresh ROUNDS times. Times are from the start of navigation to the
// canvas opening (frame 0, the cleared picture) and to frame 1, the first of
// the run; each figure is the median.
//
// Usage: node bench/web_first_frame.mjs [SITE_DIR [ROUNDS [BROWSER]]]
// (defaults: build/web, 9, chromium; BROWSER chromium or firefox, as
// tests/web/browsers.mjs launches them).

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { browsers } from '../tests/web/browsers.mjs';

const site = path.resolve(process.argv[2] ?? 'build/web');
const rounds = Number(process.argv[3] ?? 9);
const kind = browsers[process.argv[4] ?? 'chromium'];

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
                '.svg': 'image/svg+xml' };
const server = http.createServer((request, response) => {
    const name = request.url === '/' ? 'index.html' : request.url.slice(1);
    if (['index.html', 'page.js', 'page.css', 'icon.svg', 'planeten.js', 'planeten.wasm'].includes(name)) {
        response.writeHead(200, { 'Content-Type': types[path.extname(name)],
                                  'Content-Security-Policy': "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" });
        response.end(fs.readFileSync(path.join(site, name)));
    } else {
        response.writeHead(404);
        response.end();
    }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await kind.launch();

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
console.log(`${kind.name} ${browser.version()}`);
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
