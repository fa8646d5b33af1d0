// The self-update of an installed program, end to end: the build installed into a
// temporary prefix by the install target, a "newer" release of the same build packaged by
// scripts/package-release.sh and signed with a key made here, served by the local HTTPS
// test server; the installed program in serve mode (test mode, with the updater's test
// seams) checks, downloads with progress events, prepares, shuts down in order and
// installs; the new program comes up from the swapped tree on the same address, and its
// start has cleared the old tree.
//
// node --test tests/e2e/update_install.test.mjs after scripts/build.sh (KESTIL_BUILD_DIR
// overrides the build folder, default build). Needs cmake, openssl and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, shellCall, stop, tempDir } from '../support/program.mjs';
import { listenEvents } from '../support/events.mjs';
import {
	freePort, installRelease, minisignKey, packageRelease, processesOf, releaseRoutes, running, startReleaseServer,
	testCa, updaterEnv
} from '../support/update_release.mjs';

const buildDir = process.env.KESTIL_BUILD_DIR ?? join(repo, 'build');
const token = 'update-e2e-token';
// The release is the build itself, packaged as the version it was built as; the installed
// program runs as an older one (the updater's test seam).
const VERSION = JSON.parse(readFileSync(join(repo, 'ui', 'package.json'), 'utf8')).version;
const OLD_VERSION = '1.1.2';

test('an installed program updates itself and the new version starts from the swapped tree', { timeout: 300000 }, async (t) => {
	// Test mode (for the updater's seams): its root lies in the checkout's target directory.
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = realpathSync(mkdtempSync(join(repo, 'target', 'update-e2e-')));
	const scratch = tempDir('kestil-update-');
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
		rmSync(scratch, { recursive: true, force: true });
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
	server.setRoutes(releaseRoutes({
		version: VERSION, archive, signature: key.signature(readFileSync(archive), `timestamp:1\tversion:${VERSION}`)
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
	const invoke = (command) => shellCall(origin, token, 'POST', `/__invoke/${command}`, {});
	await old.ready;

	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);

	// A newer release is offered and downloaded with progress.
	const checked = await invoke('check_update');
	assert.equal(checked.status, 200, checked.text);
	assert.deepEqual(checked.json(), {
		phase: 'available', currentVersion: OLD_VERSION, version: VERSION, notes: 'New things',
		downloadedBytes: 0, totalBytes: null, error: null
	});
	assert.equal((await invoke('download_update')).text, 'null');
	const ready = await eventually(() => events.find((e) => e.name === 'update-status'), 'the closing update-status');
	const size = readFileSync(archive).length;
	assert.equal(ready.payload.phase, 'ready', JSON.stringify(ready.payload));
	assert.equal(ready.payload.downloadedBytes, size);
	const progress = events.filter((e) => e.name === 'update-progress').map((e) => e.payload);
	assert.ok(progress.length > 0, 'progress events while the package arrives');
	for (const [received, total] of progress) {
		assert.equal(total, size);
		assert.ok(received <= size);
	}

	// The preparation stages the release and runs the orderly shutdown, which hands over.
	assert.equal((await invoke('prepare_update_install')).text, 'null');
	await eventually(() => events.some((e) => e.name === 'update-shutdown-ready'), 'update-shutdown-ready');
	const shutdown = events.filter((e) => e.name === 'shutdown-progress').map((e) => e.payload.phase);
	assert.equal(shutdown.at(-1), 'finished');
	assert.equal(old.child.exitCode, null, 'the program waits for install_update');
	assert.deepEqual(readdirSync(apps).filter((n) => n.startsWith('.kestil.staging-')).length, 1);

	// The installation swaps the trees, starts the new program and ends the old one with 0.
	// The reply reaches the page before the process ends: a call cut off would read as a failure.
	assert.equal((await invoke('install_update')).text, 'null');
	assert.deepEqual(await old.exited, { code: 0, signal: null }, output.stderr);
	const [pid] = await eventually(() => {
		const found = processesOf(program, '--after-update');
		return found.length ? found : null;
	}, 'the new program runs from the installed path');
	t.after(() => running(pid) && process.kill(pid, 'SIGKILL'));
	const status = await eventually(async () => {
		try {
			const r = await invoke('update_status');
			return r.status === 200 ? r.json() : null;
		} catch {
			return null;
		}
	}, 'the new program serves the same address');
	assert.equal(status.phase, 'idle');
	assert.equal(readFileSync(join(root, 'share', 'kestil', 'release-version'), 'utf8'), `${VERSION}\n`);
	// Its start waited for the old process and cleared the old tree away.
	assert.deepEqual(readdirSync(apps), ['kestil']);

	// The new program shuts down in order on SIGTERM like any other start.
	process.kill(pid, 'SIGTERM');
	await eventually(() => !running(pid), 'the new program ends');
});
