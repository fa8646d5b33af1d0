// The real window on small and large screens without a window manager (Xvfb of a given
// size): "main" opens within the monitor's work area, never hanging off the screen, and
// Maximize (which no window manager carries out here) fills the work area and gives back
// the size it had. The desktop's folder chooser opens within the screen with the keyboard,
// so a path typed there chooses the folder, and the keyboard then goes back to "main".
// What the window draws natively (select popups) finds a Japanese font. Screenshots of
// each screen go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { eventually, openWindow, shellCall, stop, tempDir, testHost } from '../support/program.mjs';
import { artifactPath, hasXvfb, xvfbScreen } from './harness.mjs';

const token = 'window-size-token-0123456789';

// The outer geometry of the mapped window of that title.
function geometry(display, title = 'Kestil') {
	const r = spawnSync('xwininfo', ['-display', display, '-name', title], { encoding: 'utf8' });
	if (r.status !== 0 || !/Map State: IsViewable/.test(r.stdout)) return null;
	const n = (label) => Number(r.stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
	return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

for (const [width, height] of [[1366, 768], [1280, 1024]]) {
	test(`on a ${width}x${height} screen the window opens and maximises within it`, { skip: !hasXvfb && 'needs Xvfb' }, async (t) => {
		const display = await xvfbScreen(t, width, height);
		const dataDir = tempDir('kestil-window-size-');
		t.after(() => rmSync(dataDir, { recursive: true, force: true }));
		const run = openWindow({
			program: testHost,
			token,
			env: {
				DISPLAY: display,
				ORMELA_LIB_DIR: dataDir
			}
		});
		t.after(() => stop(run));
		const { origin } = await run.ready;
		await eventually(async () => (await shellCall(origin, token, 'GET', '/__test/windows')).json().main.visible, 'main shown');

		const opened = await eventually(() => geometry(display), 'main mapped');
		assert.ok(opened.x >= 0 && opened.y >= 0 && opened.x + opened.width <= width && opened.y + opened.height <= height, `${JSON.stringify(opened)} on ${width}x${height}`);
		assert.deepEqual([opened.width, opened.height], [Math.min(1400, width), Math.min(900, height)]);

		const op = async (name) => (await shellCall(origin, token, 'POST', `/__window/${name}`, {})).text;
		assert.equal(await op('is_maximized'), 'false');
		await op('toggle_maximize');
		const filled = await eventually(() => {
			const g = geometry(display);
			return g && g.width === width && g.height === height ? g : null;
		}, 'the window fills the screen');
		assert.deepEqual([filled.x, filled.y], [0, 0]);
		assert.equal(await op('is_maximized'), 'true');
		spawnSync('import', ['-display', display, '-window', 'root', artifactPath(`window-${width}x${height}-maximized.png`)]);

		await op('toggle_maximize');
		await eventually(() => {
			const g = geometry(display);
			return g && g.width === opened.width && g.height === opened.height;
		}, 'the window takes back its size');
		assert.equal(await op('is_maximized'), 'false');

		// The folder chooser, as export opens it: nothing queued, so the desktop's own dialog.
		const chosen = join(dataDir, 'exports');
		mkdirSync(chosen);
		const picking = shellCall(origin, token, 'POST', '/__window/pick_folder', { title: 'Export folder' });
		const x = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
		await eventually(() => geometry(display, 'Export folder'), 'the folder chooser mapped');
		let chooser = null;
		const within = (g) => g && g.x >= 0 && g.y >= 0 && g.x + g.width <= width && g.y + g.height <= height;
		await eventually(() => within((chooser = geometry(display, 'Export folder'))), `the folder chooser within the screen (last ${JSON.stringify(chooser)} on ${width}x${height})`, 5000);
		await eventually(() => x('getwindowfocus', 'getwindowname').stdout.trim() === 'Export folder', 'the keyboard in the chooser');
		spawnSync('import', ['-display', display, '-window', 'root', artifactPath(`window-${width}x${height}-folder-chooser.png`)]);
		// "/" opens the chooser's location field with itself typed; the path typed on is the folder.
		assert.equal(x('key', 'slash').status, 0);
		await new Promise((r) => setTimeout(r, 500));
		assert.equal(x('type', '--delay', '20', `${chosen.slice(1)}/`).status, 0);
		await new Promise((r) => setTimeout(r, 1000));
		assert.equal(x('key', 'Return').status, 0);
		let timer;
		const deadline = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error('never happened: the chooser answered the typed path')), 10000)));
		const answer = await Promise.race([picking, deadline]).finally(() => clearTimeout(timer)).catch((e) => {
			// Cancelled, so that the program can end.
			x('key', 'Escape');
			throw e;
		});
		assert.equal(answer.status, 200, answer.text);
		assert.equal(answer.json(), chosen);
		await eventually(() => x('getwindowfocus', 'getwindowname').stdout.trim() === 'Kestil', 'the keyboard back in main');
	});
}

test('the window has a Japanese font for what it draws natively', () => {
	const fonts = spawnSync('fc-list', [':lang=ja', 'family'], { encoding: 'utf8' });
	assert.equal(fonts.status, 0, fonts.stderr);
	assert.notEqual(fonts.stdout.trim(), '', 'no font that covers Japanese: select popups would show boxes');
});
