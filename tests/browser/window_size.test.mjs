// The real window on small and large screens without a window manager (Xvfb of a given
// size): "main" opens within the monitor's work area, never hanging off the screen, and
// Maximize (which no window manager carries out here) fills the work area and gives back
// the size it had. What the window draws natively (select popups) finds a Japanese font.
// Screenshots of each screen go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { eventually, openWindow, shellCall, stop, tempDir, testHost } from '../support/program.mjs';
import { artifactPath, hasXvfb, xvfbScreen } from './harness.mjs';

const token = 'window-size-token-0123456789';

// The outer geometry of the mapped window titled "Kestil".
function geometry(display) {
	const r = spawnSync('xwininfo', ['-display', display, '-name', 'Kestil'], { encoding: 'utf8' });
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
	});
}

test('the window has a Japanese font for what it draws natively', () => {
	const fonts = spawnSync('fc-list', [':lang=ja', 'family'], { encoding: 'utf8' });
	assert.equal(fonts.status, 0, fonts.stderr);
	assert.notEqual(fonts.stdout.trim(), '', 'no font that covers Japanese: select popups would show boxes');
});
