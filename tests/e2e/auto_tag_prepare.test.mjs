// The real program in serve mode prepares automatic tagging when the page asks: it makes
// the Python environment in its data directory with the configured interpreter (Debian's
// packages serve the worker's requirements, no package index), copies a tiny model from a
// local folder, and reports the stages through auto_tag_status until it is ready. Started
// again on the same data directory it is ready at once. A shutdown in the middle of a
// preparation ends it and every process it started.
//
// node --test tests/e2e/auto_tag_prepare.test.mjs after scripts/build.sh (KESTIL_BIN
// overrides the program, default build/kestil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync, truncateSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, stop, tempDir } from '../support/program.mjs';

const python = process.env.ORMELA_AUTO_TAG_PYTHON || '/usr/bin/python3';
// The stages the page has labels for.
const knownStages = new Set(['python_venv', 'pip_upgrade', 'dependencies', 'model_files', 'model_download',
	'model_reconstruct', 'smoke_test', 'complete']);

function makeTinyModel(out) {
	const run = spawnSync(python, [join(repo, 'tests/support/auto_tags/make_tiny_model.py'), 'random', '--out', out],
		{ encoding: 'utf8' });
	assert.equal(run.status, 0, run.stderr);
}

function launch(libDir, modelSource) {
	const run = serve({
		env: {
			ORMELA_LIB_DIR: libDir, ORMELA_AUTO_TAG_PYTHON: python, ORMELA_AUTO_TAG_MODEL_SOURCE: modelSource,
			ORMELA_AUTO_TAG_MODEL_SHA256: undefined, ORMELA_AUTO_TAG_MODEL_SIZE: undefined,
			ORMELA_AUTO_TAG_MODEL_URL: undefined, ORMELA_AUTO_TAG_DEVICE: undefined, PIP_INDEX_URL: undefined, PIP_NO_INDEX: '1'
		}
	});
	const ready = run.ready.then(({ invoke }) => ({
		invoke: async (name) => {
			const reply = await invoke(name, {});
			assert.equal(reply.status, 200, reply.text);
			return reply.json();
		}
	}));
	return { run, ready };
}

// Processes whose command line names the data directory (the environment's interpreter,
// pip, the worker).
function processesUnder(dir) {
	const found = [];
	for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
		let cmdline = '';
		let stat = '';
		try {
			cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
			stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
		} catch {
			continue;
		}
		const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
		if (cmdline.includes(dir) && state !== 'Z') found.push(`${pid}: ${cmdline.replaceAll('\0', ' ')}`);
	}
	return found;
}

test('prepare_auto_tag_model makes the environment and the model, and the next start is ready', async (t) => {
	const dir = tempDir('kestil-auto-prepare-');
	t.after(() => rmSync(dir, { recursive: true, force: true }));
	const source = join(dir, 'model-source');
	makeTinyModel(source);
	const lib = join(dir, 'lib');

	const first = launch(lib, source);
	try {
		const app = await first.ready;
		assert.equal((await app.invoke('auto_tag_status')).ready, false);
		assert.equal(await app.invoke('prepare_auto_tag_model'), null);
		const stages = new Set();
		const done = await eventually(async () => {
			const s = await app.invoke('auto_tag_status');
			if (s.prepare_stage) stages.add(s.prepare_stage);
			return s.preparing ? null : s;
		}, 'the preparation ends', 180000);
		const log = () => readFileSync(join(lib, 'auto-tags', 'worker.log'), 'utf8');
		assert.equal(done.ready, true, `${JSON.stringify(done)}\n${log()}`);
		assert.equal(done.prepare_stage, 'complete');
		assert.equal(done.message, 'モデルの準備が完了し、オフラインで使用できます');
		assert.equal(done.device, 'cpu');
		assert.equal(done.failed, 0);
		assert.ok(stages.has('python_venv'), [...stages].join());
		for (const stage of stages) assert.ok(knownStages.has(stage), stage);
		// Asking again once ready changes nothing.
		assert.equal(await app.invoke('prepare_auto_tag_model'), null);
		assert.deepEqual(await app.invoke('auto_tag_status'), done);
	} finally {
		const end = await stop(first.run);
		assert.deepEqual(end, { code: 0, signal: null }, first.run.output.stderr);
	}

	const second = launch(lib, source);
	try {
		const status = await (await second.ready).invoke('auto_tag_status');
		assert.equal(status.ready, true, JSON.stringify(status));
		assert.equal(status.device, 'cpu');
		assert.equal(status.message, '準備済みのモデルを使用できます');
	} finally {
		const end = await stop(second.run);
		assert.deepEqual(end, { code: 0, signal: null }, second.run.output.stderr);
	}

	// A weights file cut short (an interrupted copy) is no prepared model: the next start says
	// so, and a preparation puts the whole file back.
	const weights = join(lib, 'auto-tags', 'model', 'model.safetensors');
	const size = statSync(weights).size;
	truncateSync(weights, Math.floor(size / 2));
	const third = launch(lib, source);
	try {
		const app = await third.ready;
		assert.equal((await app.invoke('auto_tag_status')).ready, false);
		assert.equal(await app.invoke('prepare_auto_tag_model'), null);
		const done = await eventually(async () => {
			const s = await app.invoke('auto_tag_status');
			return s.preparing ? null : s;
		}, 'the preparation ends', 180000);
		assert.equal(done.ready, true, JSON.stringify(done));
		assert.equal(statSync(weights).size, size);
	} finally {
		const end = await stop(third.run);
		assert.deepEqual(end, { code: 0, signal: null }, third.run.output.stderr);
	}
});

test('a shutdown during the preparation ends it and everything it started', async (t) => {
	const dir = tempDir('kestil-auto-prepare-stop-');
	t.after(() => rmSync(dir, { recursive: true, force: true }));
	const lib = join(dir, 'lib');
	const { run, ready } = launch(lib, join(dir, 'no-model-here'));
	const app = await ready;
	assert.equal(await app.invoke('prepare_auto_tag_model'), null);
	// Wait until a set-up step of the environment runs.
	await eventually(() => processesUnder(lib).length > 0, 'a set-up process under the data directory', 60000);
	const began = Date.now();
	const end = await stop(run);
	assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
	assert.ok(Date.now() - began < 15000, `the exit took ${Date.now() - began} ms`);
	assert.deepEqual(processesUnder(lib), []);

	// The environment left half-made is made again by the next preparation, which succeeds.
	const source = join(dir, 'model-source');
	makeTinyModel(source);
	const again = launch(lib, source);
	try {
		const app = await again.ready;
		assert.equal(await app.invoke('prepare_auto_tag_model'), null);
		const done = await eventually(async () => {
			const s = await app.invoke('auto_tag_status');
			return s.preparing ? null : s;
		}, 'the preparation ends', 180000);
		assert.equal(done.ready, true, `${JSON.stringify(done)}\n${readFileSync(join(lib, 'auto-tags', 'python-pip.log'), 'utf8')}`);
	} finally {
		const end = await stop(again.run);
		assert.deepEqual(end, { code: 0, signal: null }, again.run.output.stderr);
	}
});
