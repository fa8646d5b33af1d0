// The real window under Xvfb: the desktop form starts, the page in "main" calls
// startup_ready, "main" is shown and "splash" closed; a screenshot is kept under build/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, statSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openWindow, shellCall, stop, tempDir, testHost } from '../support/program.mjs';
import { artifactPath } from './harness.mjs';

const token = 'window-smoke-token-0123456789';

test('the window starts, the page reveals main and the splash closes', { skip: !process.env.DISPLAY && 'needs a display (run under xvfb-run)' }, async (t) => {
	const dataDir = tempDir('kestil-window-');
	t.after(() => rmSync(dataDir, { recursive: true, force: true }));

	const run = openWindow({
		program: testHost,
		token,
		env: { ORMELA_LIB_DIR: dataDir }
	});
	t.after(() => stop(run));
	const { origin } = await run.ready;

	const windows = await eventually(async () => {
		const w = (await shellCall(origin, token, 'GET', '/__test/windows')).json();
		return w.main.visible && !w.splash.exists ? w : null;
	}, 'main shown and splash closed by the page');
	assert.deepEqual(windows.main, { exists: true, visible: true });
	assert.match(run.output.stderr, /\[startup\] revealed by the page/);

	const calls = (await shellCall(origin, token, 'GET', '/__test/window-calls')).json().map((c) => `${c.op} ${c.window}`);
	assert.ok(calls.indexOf('show main') < calls.indexOf('close splash'), calls.join(', '));

	// Let the page paint once it is shown, then photograph the screen.
	await new Promise((r) => setTimeout(r, 1500));
	const shot = artifactPath('window-smoke.png');
	const imported = spawnSync('import', ['-window', 'root', shot], { encoding: 'utf8' });
	assert.equal(imported.status, 0, imported.stderr);
	assert.ok(statSync(shot).size > 0);

	// Private browsing is off for "main": its web storage lives under the data directory.
	assert.ok(existsSync(join(dataDir, 'webview', 'data')), 'no web storage under the data directory');

	const end = await stop(run);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${run.output.stderr}`);
});
