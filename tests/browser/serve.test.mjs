// The page in a browser tab against serve mode: it boots, its startup_ready call
// reveals "main" (recorded, there is no window), an emitted event reaches it, it holds no
// cookie, and a reload of the bare address works from the token kept for the tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { requireFromUi, serve, shellCall, stop, tempDir, testHost, browserProfile } from '../support/program.mjs';
import { artifactPath } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');

test('the page boots in a browser tab, reveals main and receives events', async (t) => {
	const dataDir = tempDir('kestil-serve-');
	const profile = browserProfile();
	t.after(() => {
		rmSync(dataDir, { recursive: true, force: true });
	});

	const run = serve({ program: testHost, env: { ORMELA_LIB_DIR: join(dataDir, 'lib') } });
	const { origin, token } = await run.ready;
	const url = `${origin}/?token=${token}`;
	assert.equal(run.output.stdout.match(/\[startup\] serving/g).length, 1, 'exactly one start line');

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));

	await page.goto(url);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	assert.ok(!page.url().includes('token='), `the token left the address bar: ${page.url()}`);

	const calls = (await shellCall(origin, token, 'GET', '/__test/window-calls')).json();
	const ops = calls.map((c) => `${c.op} ${c.window}`);
	assert.ok(ops.indexOf('show main') >= 0 && ops.indexOf('close splash') > ops.indexOf('show main'), ops.join(', '));
	const windows = (await shellCall(origin, token, 'GET', '/__test/windows')).json();
	assert.deepEqual(windows, { main: { exists: true, visible: true }, splash: { exists: false, visible: false } });

	// A command whose work emits an event; the page, subscribed before startup_ready, shows it.
	const reply = await shellCall(origin, token, 'POST', '/__invoke/set_import_paused', { paused: true });
	assert.equal(reply.status, 200, reply.text);
	await page.locator('[data-import-phase="paused"]').waitFor({ timeout: 30000 });
	assert.equal(await page.locator('.shell').getAttribute('data-thumbnail-phase'), 'running');

	// The token never travels in a cookie (another server on 127.0.0.1 would be sent it): the
	// browser holds none, and a request of the page's origin without the header is refused.
	assert.deepEqual(await context.cookies(), []);
	const bare = await page.evaluate(async () => (await fetch('/__test/windows')).status);
	assert.equal(bare, 401);
	const foreign = await fetch(`${origin}/__invoke/startup_ready`, { method: 'POST', headers: { Origin: 'http://evil.example', 'X-Kestil-Token': token } });
	assert.equal(foreign.status, 403);

	// A reload of the bare address: the page's files need no token, the tab kept it, and the
	// event stream (token in its path) delivers again.
	await page.reload();
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	assert.equal(new URL(page.url()).search, '');
	assert.equal(await page.locator('[data-import-phase="paused"]').count(), 0, 'the reloaded page starts without the old phase');
	const again = await shellCall(origin, token, 'POST', '/__invoke/set_import_paused', { paused: true });
	assert.equal(again.status, 200, again.text);
	await page.locator('[data-import-phase="paused"]').waitFor({ timeout: 30000 });
	assert.deepEqual(await context.cookies(), []);

	await page.screenshot({ path: artifactPath('browser-serve.png') });
	assert.deepEqual(pageErrors, []);

	await context.close();
	const end = await stop(run);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${run.output.stderr}`);
});
