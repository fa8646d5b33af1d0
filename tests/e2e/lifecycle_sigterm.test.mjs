// End-to-end check of the lifecycle through the loopback adapter: start in serve mode
// on a fresh data directory, report startup_ready as the page would, read the shutdown
// status, then send SIGTERM. The exit request must run the orderly shutdown (its timing
// lines appear) and the process must end with exit code 0 within a few seconds.
//
// tests/e2e/lifecycle_sigterm.sh path/to/kestil runs it against that program (KESTIL_BIN).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { serve, stop, tempDir } from '../support/program.mjs';

// The bound only stops a hang: the start line, three calls and the shutdown each had their own.
test('SIGTERM runs the orderly shutdown and the program ends with 0', { timeout: 80000 }, async (t) => {
	const work = tempDir('kestil-lifecycle-');
	t.after(() => rmSync(work, { recursive: true, force: true }));

	// No display: serve mode. A data directory of our own; timing lines on.
	const run = serve({
		env: {
			ORMELA_LIB_DIR: join(work, 'data'),
			ORMELA_TEST_ROOT: undefined,
			ORMELA_TEST_MEDIA_ROOT: undefined,
			ORMELA_SHUTDOWN_TIMING: ''
		},
		deadlineMs: 30000
	});
	t.after(() => stop(run, 'SIGKILL'));
	const { invoke } = await run.ready;
	const fail = (what) => `${what}\n--- stdout\n${run.output.stdout}\n--- stderr\n${run.output.stderr}`;
	const reply = async (name) => (await invoke(name, {})).text;

	assert.equal(await reply('startup_ready'), 'null', fail('startup_ready'));
	assert.equal(await reply('shutdown_status'), '{"phase":"idle","message":null}', fail('shutdown_status'));
	assert.match(await reply('worker_pause_status'),
		/^\{"revision":[\s\S]*,"import":\{"phase":"running"\},"thumbnails":\{"phase":"running"\}\}$/, fail('worker_pause_status'));

	run.child.kill('SIGTERM');
	let timer;
	const end = await Promise.race([run.exited, new Promise((res) => (timer = setTimeout(() => res(null), 10000)))]);
	clearTimeout(timer);
	assert.ok(end, fail('still running 10 s after SIGTERM'));
	assert.deepEqual(end, { code: 0, signal: null }, fail('the exit after SIGTERM'));

	for (const label of ['signal', 'scanner join', 'metadata queue drain', 'thumbnail writer and workers', 'fast-index workers', 'total']) {
		assert.match(run.output.stderr, new RegExp(`^\\[shutdown-timing\\] ${label}: [0-9]* ms$`, 'm'), fail(`no timing line for "${label}"`));
	}
});
