// The browsers the page is tested in, each as its users have it, and what
// each lets the tests do: Chromium through its DevTools protocol (CDP),
// Firefox through WebDriver BiDi.
//
// Environment: CHROMIUM (default /usr/bin/chromium), FIREFOX (default
// /usr/bin/firefox-esr).

import { chromium, firefox } from 'playwright-core';

// The server-side objects behind Playwright's client ones, for the few
// protocol commands it has no call for. The browser runs in this process
// (playwright-core's own launch), where the connection hands them out.
const serverSide = (object) => object._connection.toImpl(object);

// CDP sessions kept open per page: an emulation a session sets ends with it.
const sessions = new WeakMap();
// The pages whose density is not the one Playwright emulates: set since by a
// CDP session, or the screen's own.
const ownDensity = new WeakSet();

async function cdpSession(page) {
    if (!sessions.has(page)) {
        sessions.set(page, await page.context().newCDPSession(page));
    }
    return sessions.get(page);
}

async function bidi(page, method, params) {
    const session = serverSide(page).delegate._session;
    return session.send(method, { context: session.sessionId, ...params });
}

const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                      '--disable-background-networking', '--disable-component-update', '--disable-sync'];

async function launchFirefox(prefs = {}) {
    const browser = await firefox.launch({
        channel: 'moz-firefox',
        executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr',
        headless: true,
        // Playwright lets a page opened from a file read the files beside it;
        // Firefox itself does not.
        firefoxUserPrefs: { 'security.fileuri.strict_origin_policy': true, ...prefs },
    });
    // Playwright asks every new context for the colour scheme it emulates
    // (none here), a command Firefox ESR does not know: it is answered as
    // done.
    const session = serverSide(browser)._browserSession;
    const send = session.send.bind(session);
    session.send = (method, params) =>
        method === 'emulation.setMediaFeaturesOverride' ? Promise.resolve({}) : send(method, params);
    return browser;
}

export const browsers = {
    chromium: {
        name: 'Chromium',
        // CDP: Chromium's own metrics, event listeners and input.
        cdp: true,
        // Contexts that emulate a touch screen, or have JavaScript off.
        touch: true,
        scriptingOff: true,
        launch: () => chromium.launch({
            executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
            headless: true,
            args: chromiumArgs,
        }),
        // Screens of their own density the tests try: where one a page scaled
        // as a whole takes is off by a pixel.
        ownDensities: [1.1, 2.25, 3.5],
        // A browser on a screen whose own density is `ratio` (none emulated),
        // and a page 800 by 900 in it.
        async launchScaled(ratio) {
            const browser = await chromium.launch({
                executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
                headless: true,
                args: [...chromiumArgs, `--force-device-scale-factor=${ratio}`, '--window-size=800,900'],
            });
            const page = await (await browser.newContext({ viewport: null })).newPage();
            ownDensity.add(page);
            return { browser, page };
        },
        // A key the test keyboard's layout lacks goes in through the browser's
        // own input path.
        async pressKey(page, key) {
            if (/^[\x20-\x7e]$|^[A-Z][A-Za-z0-9+]+$/.test(key)) {
                await page.keyboard.press(key);
                return;
            }
            const cdp = await cdpSession(page);
            await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key });
            await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
        },
        canPress: () => true,
        // The pixel density alone, the page's size kept (width and height 0),
        // as when its window moves to a screen of another scale. Chromium
        // lays the page out at a new density only for the first override of
        // a session: one before is cleared first, which the page sees as a
        // resize to its size without any, and back.
        async setDensity(page, ratio) {
            ownDensity.add(page);
            const cdp = await cdpSession(page);
            await cdp.send('Emulation.clearDeviceMetricsOverride');
            await cdp.send('Emulation.setDeviceMetricsOverride',
                           { width: 0, height: 0, deviceScaleFactor: ratio, mobile: false });
        },
        // A part of the page (in page pixels) in the screen's pixels.
        // Playwright's own screenshot scales by the density the context was
        // made with; at any other, CDP's shot is at the page's.
        async shoot(page, clip) {
            if (!ownDensity.has(page)) {
                return page.screenshot({ clip });
            }
            const cdp = await cdpSession(page);
            const { data } = await cdp.send('Page.captureScreenshot', { format: 'png', clip: { ...clip, scale: 1 } });
            return Buffer.from(data, 'base64');
        },
    },
    firefox: {
        name: 'Firefox',
        cdp: false,
        // WebDriver BiDi emulates no touch screen and cannot turn JavaScript
        // off in Firefox ESR.
        touch: false,
        scriptingOff: false,
        launch: () => launchFirefox(),
        // Firefox lays a page out to the same pixels whether it is scaled as a
        // whole or not, and is slow to start: one screen.
        ownDensities: [2.25],
        // The screen's own density is Firefox's scale of CSS pixels to the
        // screen's, 60 over a whole number (2.25 becomes 2.22); the page, 800
        // by 900, is left at it.
        async launchScaled(ratio) {
            const browser = await launchFirefox({ 'layout.css.devPixelsPerPx': String(ratio) });
            const page = await (await browser.newContext({ viewport: { width: 800, height: 900 } })).newPage();
            await bidi(page, 'browsingContext.setViewport', { devicePixelRatio: null });
            return { browser, page };
        },
        // WebDriver's keys: any character, and the named keys it has, which
        // are no lock keys.
        async pressKey(page, key) {
            if (/^[\x20-\x7e]$|^[A-Z][A-Za-z0-9+]+$/.test(key)) {
                await page.keyboard.press(key);
                return;
            }
            await bidi(page, 'input.performActions', {
                actions: [{ type: 'key', id: 'keyboard',
                            actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
            });
        },
        canPress: (key) => !['CapsLock', 'NumLock', 'ScrollLock'].includes(key),
        async setDensity(page, ratio) {
            await bidi(page, 'browsingContext.setViewport', { devicePixelRatio: ratio });
        },
        // Firefox's screenshots are in the screen's pixels.
        shoot: (page, clip) => page.screenshot({ clip }),
    },
};
