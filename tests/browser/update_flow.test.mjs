// The page's update road in Chromium against an installed program and a local release
// server: Help > Check for updates shows the update notice with the offered version and
// its notes; Download shows the progress bar while the package arrives; the notice then
// offers the restart (in English and, after a language change, in Japanese); Restart and
// update runs the orderly shutdown, the page installs on the back end's signal, the old
// program ends and the new one comes up from the swapped tree on the same address; the
// reloaded page says the update took hold. Screenshots of each state go to
// build/test-artifacts/.
//
// The installed build and the offered release are the same program: the old one is told
// (test mode only) that it runs 1.1.2, so this very build is the newer release.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir } from '../support/program.mjs';
import { artifactPath, completeSetup, launchChromium, openOptions, saveOptions } from './harness.mjs';
import {
	freePort, installRelease, minisignKey, packageRelease, processesOf, releaseRoutes, running, startReleaseServer,
	testCa, updaterEnv
} from '../support/update_release.mjs';

const { chromium } = requireFromUi('playwright-core');
const buildDir = process.env.KESTIL_BUILD_DIR ?? join(repo, 'build');
const VERSION = JSON.parse(readFileSync(join(repo, 'ui', 'package.json'), 'utf8')).version;
const OLD_VERSION = '1.1.2';
const token = 'update-page-token';

test('the update notice downloads and installs a newer release', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = realpathSync(mkdtempSync(join(repo, 'target', 'browser-update-')));
	const scratch = tempDir('kestil-update-page-');
	const profile = tempDir('kestil-chromium-');
	// Hooks run in the order they are added, so the browser and the programs may still write
	// here: what cannot go yet goes when the process is about to end.
	t.after(() => {
		for (const d of [work, scratch, profile]) {
			try {
				rmSync(d, { recursive: true, force: true });
			} catch {
				process.once('beforeExit', () => rmSync(d, { recursive: true, force: true, maxRetries: 10 }));
			}
		}
	});
	const apps = join(work, 'apps');
	const root = join(apps, 'kestil');
	const program = join(root, 'bin', 'kestil');
	installRelease(buildDir, root, OLD_VERSION);
	const archive = packageRelease(buildDir, VERSION, join(scratch, 'out'));
	const key = minisignKey();
	const ca = testCa(scratch);
	const server = await startReleaseServer(join(scratch, 'server'), ca);
	t.after(() => server.stop());
	// Slow enough that the page shows the download under way.
	server.setRoutes(releaseRoutes({
		version: VERSION, archive, notes: 'Faster thumbnails.\nA new slideshow.', chunk: 262144, delayMs: 40,
		signature: key.signature(readFileSync(archive), `timestamp:1\tversion:${VERSION}`)
	}));

	for (const d of ['lib', 'media']) mkdirSync(join(work, d));
	const port = await freePort();
	const origin = `http://127.0.0.1:${port}`;
	const old = serve({
		program,
		args: [`--serve-http=127.0.0.1:${port}`],
		env: {
			ORMELA_TEST_ROOT: work, ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_TEST_MEDIA_ROOT: join(work, 'media'),
			ORMELA_HTTP_TOKEN: token, ORMELA_UPDATE_RUNNING_VERSION: OLD_VERSION, ...updaterEnv({ ca, server, key })
		}
	});
	const { output } = old;
	t.after(() => stop(old, 'SIGKILL'));
	await old.ready;
	const call = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};
	await completeSetup(origin, token);
	const setOptions = async (change) => {
		const { options } = await call('get_app_options');
		await call('set_app_options', { options: { ...options, ...change }, deferRescan: true });
	};
	// Checks by hand only, so the notice's own buttons drive each step.
	await setOptions({ update_policy: 'manual', locale: 'en' });

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const startPage = async () => {
		await page.goto(`${origin}/?token=${token}`);
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	};
	const notice = page.locator('.update-notice');
	const phase = () => notice.getAttribute('data-phase');
	const status = async () => (await page.locator('.statusbar').textContent()).trim();
	const shot = (name) => page.screenshot({ path: artifactPath(`update-${name}.png`) });

	await startPage();
	assert.equal(await notice.count(), 0, 'no notice before a check');

	await t.test('a check by hand offers the newer release with its notes', async () => {
		await page.locator('.menu-trigger[data-menu="help"]').click();
		const item = page.locator('.menu-popover [data-action="check-updates"]');
		assert.equal(await item.isDisabled(), false);
		await item.click();
		await notice.waitFor();
		await eventually(async () => (await phase()) === 'available', `phase available (${await phase()})`);
		const text = await notice.textContent();
		assert.ok(text.includes(`Update ${VERSION}`), text);
		assert.ok(text.includes(`Version ${VERSION} is available.`), text);
		assert.equal((await notice.locator('.notes').textContent()).trim(), 'Faster thumbnails.\nA new slideshow.');
		await shot('available-en');
	});

	await t.test('Download shows the progress and ends ready to install', async () => {
		await notice.locator('button.primary').click();
		await eventually(async () => (await phase()) === 'downloading', 'phase downloading');
		const bar = notice.locator('[role="progressbar"]');
		const size = readFileSync(archive).length;
		await eventually(async () => Number(await bar.getAttribute('aria-valuenow')) > 0, 'bytes arrive');
		assert.equal(Number(await bar.getAttribute('aria-valuemax')), size);
		const width = await bar.locator('span').evaluate((e) => parseFloat(e.style.width));
		assert.ok(width > 0 && width <= 100, `bar width ${width}%`);
		assert.match(await notice.textContent(), new RegExp(`Downloading [\\d,]+ / ${size.toLocaleString('en')} bytes`));
		await shot('downloading-en');
		await eventually(async () => (await phase()) === 'ready', 'phase ready', 60000);
		assert.ok((await notice.textContent()).includes('The update is ready to install.'));
		assert.equal(await notice.locator('button.primary').textContent(), 'Restart and update');
		await shot('ready-en');
	});

	await t.test('in Japanese after a restart of the page, the notice still offers the installation', async () => {
		await setOptions({ locale: 'ja' });
		await startPage();
		await eventually(async () => (await notice.count()) === 1 && (await phase()) === 'ready', 'the ready notice again');
		assert.ok((await notice.textContent()).includes('更新をインストールする準備ができました。'));
		assert.equal(await notice.locator('button.primary').textContent(), '再起動して更新');
		await shot('ready-ja');
	});

	await t.test('Restart and update installs, and the new program comes up from the swapped tree', async () => {
		await notice.locator('button.primary').click();
		// The page waits for the orderly shutdown, then installs on update-shutdown-ready.
		await eventually(async () => (await notice.count()) === 0 || (await phase()) === 'quiescing', 'the page waits');
		await shot('restarting-ja');
		assert.deepEqual(await old.exited, { code: 0, signal: null }, output.stderr);
		const [pid] = await eventually(() => {
			const found = processesOf(program, '--after-update');
			return found.length ? found : null;
		}, 'the new program runs from the installed path');
		t.after(() => running(pid) && process.kill(pid, 'SIGKILL'));
		await eventually(async () => {
			try {
				return (await shellCall(origin, token, 'POST', '/__invoke/update_status', {})).status === 200;
			} catch {
				return false;
			}
		}, 'the new program serves the same address');
		assert.equal(readFileSync(join(root, 'share', 'kestil', 'release-version'), 'utf8'), `${VERSION}\n`);
		assert.deepEqual(readdirSync(apps), ['kestil'], 'the old tree is cleared at the start');

		// The page kept the version it expected; the reloaded page says it took hold.
		await startPage();
		await eventually(async () => (await status()).includes(`バージョン ${VERSION} に更新しました。`), `the outcome: ${await status()}`);
		assert.equal(await notice.count(), 0);
		await shot('applied-ja');

		process.kill(pid, 'SIGTERM');
		await eventually(() => !running(pid), 'the new program ends');
	});

	assert.deepEqual(pageErrors, []);
});

// A check that fails without the user asking (the release server cannot be reached) is news for no
// page: neither the page that made it nor one opened later shows it, and the program's log keeps
// it. A check the user asked for says in the page's language that it failed.
test('a failed background check reaches no page; a failed check by hand is told in the page language', { timeout: 180000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = realpathSync(mkdtempSync(join(repo, 'target', 'browser-update-offline-')));
	const profile = tempDir('kestil-chromium-');
	t.after(() => {
		for (const d of [work, profile]) {
			try {
				rmSync(d, { recursive: true, force: true });
			} catch {
				process.once('beforeExit', () => rmSync(d, { recursive: true, force: true, maxRetries: 10 }));
			}
		}
	});
	for (const d of ['lib', 'media']) mkdirSync(join(work, d));
	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work, ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_TEST_MEDIA_ROOT: join(work, 'media'),
			ORMELA_HTTP_TOKEN: token,
			// Nobody listens there: every check fails to connect.
			ORMELA_UPDATE_PORT: String(await freePort())
		}
	});
	t.after(() => stop(server, 'SIGKILL'));
	const { origin } = await server.ready;
	const call = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};
	await completeSetup(origin, token);
	const { options } = await call('get_app_options');
	await call('set_app_options', { options: { ...options, locale: 'en' }, deferRescan: true });

	const context = await launchChromium(profile, { width: 1366, height: 768 });
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const checks = [];
	page.on('requestfinished', async (r) => {
		if (new URL(r.url()).pathname === '/__invoke/check_update') checks.push({ args: r.postData(), status: (await r.response())?.status() });
	});
	const startPage = async () => {
		await page.goto(`${origin}/?token=${token}`);
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	};
	const notice = page.locator('.update-notice');
	const status = async () => (await page.locator('.statusbar').textContent()).trim();

	await startPage();
	await t.test('leaving the manual policy checks at once, in the background; its failure shows nowhere', async () => {
		await openOptions(page);
		await page.locator('.options-dialog [data-field="update_policy"]').selectOption('notify');
		await saveOptions(page);
		await eventually(() => checks.length === 1, 'the background check answered');
		assert.deepEqual(JSON.parse(checks[0].args), { silent: true });
		assert.notEqual(checks[0].status, 200, 'the check failed');
		await eventually(() => server.output.stderr.includes('[update] background check failed: Update manifest request failed: '),
			'the failure in the program log');
		const after = await call('update_status');
		assert.deepEqual([after.phase, after.error], ['idle', null], JSON.stringify(after));
		await new Promise((r) => setTimeout(r, 500));
		assert.equal(await notice.count(), 0, 'no notice on the page that checked');
		await startPage();
		await new Promise((r) => setTimeout(r, 1000));
		assert.equal(await notice.count(), 0, 'no notice on a page opened later');
	});

	await t.test('a check by hand says it failed, in English and then in Japanese on a later page', async () => {
		await page.locator('.menu-trigger[data-menu="help"]').click();
		await page.locator('.menu-popover [data-action="check-updates"]').click();
		await eventually(async () => (await notice.getAttribute('data-phase').catch(() => null)) === 'error', 'the error notice');
		assert.equal((await notice.locator('.error').textContent()).trim(), 'The update stopped because of a problem.');
		assert.match(await notice.locator('.detail').textContent(), /^Update manifest request failed: /);
		assert.match(await status(), /Could not check for updates: Update manifest request failed: /);
		await page.screenshot({ path: artifactPath('update-check-failed-en.png') });
		const { options: now } = await call('get_app_options');
		await call('set_app_options', { options: { ...now, locale: 'ja' }, deferRescan: true });
		await startPage();
		await eventually(async () => (await notice.count()) === 1, 'the stored failure on a later page');
		assert.equal((await notice.locator('.error').textContent()).trim(), '問題が起きたため、更新を続けられませんでした。');
		await page.screenshot({ path: artifactPath('update-check-failed-ja.png') });
		await notice.locator('button').click();
		await eventually(async () => (await notice.count()) === 0, 'dismissed');
	});

	assert.deepEqual(pageErrors, []);
});
