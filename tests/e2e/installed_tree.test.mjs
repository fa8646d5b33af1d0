// The tree `cmake --install` makes, run from where it was installed: the program, its
// launcher, its icon and its resources are all there, and the installed program takes the
// auto-tag worker and its requirement list from its own share/kestil/resources, not from the
// source tree it was built from. A stand-in interpreter records what the preparation runs
// (its probe, the environment, pip and finally the worker, which it refuses).
//
// node --test tests/e2e/installed_tree.test.mjs after scripts/build.sh (KESTIL_BUILD_DIR
// overrides the build folder, default build/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, repo, serve, shellCall, stop } from '../support/program.mjs';

const build = process.env.KESTIL_BUILD_DIR ?? join(repo, 'build');
const work = mkdtempSync(join(tmpdir(), 'kestil-installed-'));
const prefix = join(work, 'prefix');

// Answers the version probe, makes the environment (a copy of itself as its interpreter),
// lets pip succeed, and fails anything else: the worker.
function standInPython(path, log) {
	writeFileSync(path, `#!/bin/sh
printf '%s\\n' "$0 $*" >> '${log}'
case "$1" in
  -c) echo 3.11; exit 0 ;;
  -m)
    if [ "$2" = venv ]; then
      for last; do :; done
      mkdir -p "$last/bin" && cp "$0" "$last/bin/python" && chmod 755 "$last/bin/python"
    fi
    exit 0 ;;
esac
echo "the stand-in runs no script" >&2
exit 3
`);
	chmodSync(path, 0o755);
}

test('the installed program runs from its prefix with its own resources', async (t) => {
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const installed = spawnSync('cmake', ['--install', build, '--prefix', prefix], { encoding: 'utf8' });
	assert.equal(installed.status, 0, installed.stderr);

	const resources = join(prefix, 'share', 'kestil', 'resources');
	for (const file of ['bin/kestil', 'share/applications/kestil.desktop', 'share/icons/hicolor/scalable/apps/kestil.svg',
		'share/polkit-1/actions/io.kestil.fast-index-helper.policy', 'share/kestil/resources/auto-tags/worker.py',
		'share/kestil/resources/auto-tags/requirements.txt', 'share/kestil/resources/auto-tags/tagworker/prepare.py']) {
		assert.ok(existsSync(join(prefix, file)), `${file} is installed`);
	}
	assert.ok(!existsSync(join(resources, 'auto-tags', 'tagworker', '__pycache__')), 'no compiled leftovers');

	const log = join(work, 'python.log');
	const python = join(work, 'python');
	standInPython(python, log);
	const run = serve({
		program: join(prefix, 'bin', 'kestil'),
		env: {
			ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_AUTO_TAG_PYTHON: python, ORMELA_AUTO_TAG_DEVICE: undefined,
			ORMELA_AUTO_TAG_MODEL_SOURCE: undefined, ORMELA_AUTO_TAG_MODEL_URL: undefined
		}
	});
	try {
		const { origin, token } = await run.ready;
		const invoke = async (name) => {
			const reply = await shellCall(origin, token, 'POST', `/__invoke/${name}`, {});
			assert.equal(reply.status, 200, reply.text);
			return reply.json();
		};
		// The version the program reports is the one written in ui/package.json.
		const info = await shellCall(origin, token, 'POST', '/__window/app_info', {});
		assert.equal(info.status, 200, info.text);
		assert.equal(info.json().version, JSON.parse(readFileSync(join(repo, 'ui', 'package.json'), 'utf8')).version);

		assert.equal(await invoke('prepare_auto_tag_model'), null);
		await eventually(async () => !(await invoke('auto_tag_status')).preparing, 'the preparation ended');
		const ran = readFileSync(log, 'utf8');
		assert.ok(ran.includes(`-m pip install -r ${join(resources, 'auto-tags', 'requirements.txt')}`), ran);
		assert.ok(ran.includes(join(resources, 'auto-tags', 'worker.py')), ran);
		assert.ok(!ran.includes(join(repo, 'resources')), `nothing from the source tree:\n${ran}`);
	} finally {
		const end = await stop(run);
		assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
	}
});
