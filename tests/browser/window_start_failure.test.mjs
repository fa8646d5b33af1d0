// The real program on a small screen without a window manager (an Xvfb of its own), started on a
// library.db it cannot open, as a user who started it from the desktop's menu would: the start
// still ends with 101, but first a message window titled in the user's language says why (read
// through X: its title, that it is the one window shown and fits the screen, and its pixels, a
// light box with dark text). An exit signal closes it like its button. Without a display the same
// start ends at once with the reason on standard error and no window. Screenshots go to
// build/test-artifacts/.
//
// node --test tests/browser/window_start_failure.test.mjs after scripts/build.sh (KESTIL_BIN
// overrides the program, default build/kestil). Needs Xvfb, x11-utils and ImageMagick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openWindow, repo, serve, stop, tempDir } from '../support/program.mjs';
import { artifactPath, hasXvfb, xvfbScreen } from './harness.mjs';

const catalogue = JSON.parse(readFileSync(join(repo, 'common', 'catalogue', 'messages.json'), 'utf8'));
const title = catalogue['app.start_failed_title'].ja;
const [width, height] = [800, 600];

// A data directory whose library.db is `bytes` (or a database made by a newer version).
function brokenLibrary(t, kind) {
	const dir = tempDir('kestil-start-failure-');
	t.after(() => rmSync(dir, { recursive: true, force: true }));
	mkdirSync(dir, { recursive: true });
	const db = join(dir, 'library.db');
	if (kind === 'damaged') writeFileSync(db, Buffer.alloc(8192, 0x78));
	else execFileSync('python3', ['-c', 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("PRAGMA user_version = 99"); c.commit()', db]);
	return dir;
}

// The top-level windows of the display that are mapped, with their names and geometry.
function shownWindows(display) {
	const tree = execFileSync('xwininfo', ['-display', display, '-root', '-children'], { encoding: 'utf8' });
	const shown = [];
	for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)":/gm)) {
		const info = spawnSync('xwininfo', ['-display', display, '-id', m[1]], { encoding: 'utf8' }).stdout;
		if (!/Map State: IsViewable/.test(info)) continue;
		const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
		shown.push({ id: m[1], name: m[2], x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') });
	}
	return shown;
}

// Mean grey level and darkest pixel of the window, 0 to 1.
function greyLevels(display, id, shot) {
	execFileSync('import', ['-display', display, '-window', id, shot]);
	const [mean, darkest] = execFileSync('convert', [shot, '-colorspace', 'Gray', '-format', '%[fx:mean] %[fx:minima]', 'info:'], { encoding: 'utf8' })
		.trim().split(' ').map(Number);
	return { mean, darkest };
}

for (const kind of ['damaged', 'newer']) {
	test(`a ${kind} library.db is shown to the desktop user before the start ends`, { skip: !hasXvfb && 'needs Xvfb', timeout: 120000 }, async (t) => {
		const display = await xvfbScreen(t, width, height);
		const data = brokenLibrary(t, kind);
		const run = openWindow({ token: 'start-failure-token-0123456789', env: { DISPLAY: display, ORMELA_LIB_DIR: data } });
		t.after(() => stop(run));
		await run.ready;
		await eventually(() => /^\[startup\] the reason is shown in a message window$/m.test(run.output.stderr),
			`the message window line\n${run.output.stderr}`);
		assert.match(run.output.stderr, /^\[library\] .+$/m);
		assert.match(run.output.stderr, /^\[startup\] set-up failed$/m);

		const windows = await eventually(() => {
			const shown = shownWindows(display);
			return shown.some((w) => w.name === title) ? shown : null;
		}, `a window titled ${title} is mapped`);
		assert.equal(windows.length, 1, `only the message is shown: ${JSON.stringify(windows)}`);
		const [message] = windows;
		assert.ok(message.x >= 0 && message.y >= 0 && message.x + message.width <= width && message.y + message.height <= height,
			`${JSON.stringify(message)} on ${width}x${height}`);
		assert.ok(message.width < width && message.height < height / 2, `a small window: ${JSON.stringify(message)}`);
		// Let it paint, then read it: a light box with dark writing on it.
		await new Promise((r) => setTimeout(r, 500));
		const grey = greyLevels(display, message.id, artifactPath(`start-failure-${kind}.png`));
		assert.ok(grey.mean > 0.7 && grey.darkest < 0.4, `the window's pixels: ${JSON.stringify(grey)}`);

		// Nobody closes it here: an exit request does, and the start still ends as a failure.
		const end = await stop(run);
		assert.deepEqual(end, { code: 101, signal: null }, run.output.stderr);
	});
}

test('without a display the failed start ends at once, its reason on standard error', { timeout: 60000 }, async (t) => {
	const data = brokenLibrary(t, 'damaged');
	const run = serve({ env: { ORMELA_LIB_DIR: data } });
	run.ready.catch(() => {});  // the end is what counts here, with or without the serving line
	t.after(() => stop(run));
	let timer;
	const ended = await Promise.race([run.exited, new Promise((r) => (timer = setTimeout(() => r('still running'), 30000)))]);
	clearTimeout(timer);
	assert.deepEqual(ended, { code: 101, signal: null }, run.output.stderr);
	assert.match(run.output.stderr, /^\[library\] file is not a database$/m);
	assert.doesNotMatch(run.output.stderr, /message window/);
});
