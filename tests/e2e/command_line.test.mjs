// The real program's command line: --help and -h print the usage and end at once, without a
// window, a server or a data folder; an argument it does not know, or a --serve-http address
// it would not serve, is refused with the usage and exit code 2, in the terminal's language.
//
// node --test tests/e2e/command_line.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { repo, tempDir } from '../support/program.mjs';

const kestil = process.env.KESTIL_BIN ?? join(repo, 'build', 'kestil');

// Runs the program to its end (20 s at most) with no display and a data folder that does not exist.
function run(args, env = {}) {
	const work = tempDir('kestil-e2e-cli-');
	try {
		const lib = join(work, 'lib');
		const { DISPLAY, WAYLAND_DISPLAY, LC_ALL, LC_MESSAGES, LANG, ...rest } = process.env;
		const r = spawnSync(kestil, args, { env: { ...rest, ORMELA_LIB_DIR: lib, ...env }, encoding: 'utf8', timeout: 20000 });
		assert.equal(r.error, undefined, `kestil ${args.join(' ')} did not end within 20 s`);
		return { code: r.status, stdout: r.stdout, stderr: r.stderr, madeDataFolder: existsSync(lib) };
	} finally {
		rmSync(work, { recursive: true, force: true });
	}
}

test('--help and -h print the usage and start nothing', () => {
	for (const flag of ['--help', '-h']) {
		const r = run([flag]);
		assert.equal(r.code, 0, r.stderr);
		assert.match(r.stdout, /^Usage: kestil \[--serve-http\[=HOST:PORT\]\]\n/);
		for (const word of ['--serve-http=HOST:PORT', '-h, --help', '--after-update', '--ntfs-index-helper', 'ORMELA_LIB_DIR'])
			assert.ok(r.stdout.includes(word), `${flag}: ${word} in the usage`);
		assert.doesNotMatch(r.stdout + r.stderr, /serving http/);
		assert.equal(r.stderr, '');
		assert.equal(r.madeDataFolder, false, 'no data folder for --help');
	}
	const ja = run(['--help'], { LANG: 'ja_JP.UTF-8' });
	assert.equal(ja.code, 0);
	assert.match(ja.stdout, /^使い方: kestil /);
});

test('unknown arguments and bad addresses are refused with the usage', () => {
	const cases = [
		[['--bogus'], {}, 'kestil: unknown argument: --bogus\n\nUsage: kestil '],
		[['--serve-http', 'photos'], {}, 'kestil: unknown argument: photos\n\nUsage: kestil '],
		[['--serve-http=0.0.0.0:80'], {}, 'kestil: --serve-http takes HOST:PORT with HOST 127.x.x.x or localhost'],
		[['--bogus'], { LC_ALL: 'ja_JP.UTF-8' }, 'kestil: 不明な引数です: --bogus\n\n使い方: kestil '],
	];
	for (const [args, env, start] of cases) {
		const r = run(args, env);
		assert.equal(r.code, 2, `${args.join(' ')}: ${r.stderr}`);
		assert.ok(r.stderr.startsWith(start), `${args.join(' ')}: ${r.stderr}`);
		assert.ok(r.stderr.includes('--ntfs-index-helper'), 'the whole usage follows');
		assert.equal(r.stdout, '');
		assert.equal(r.madeDataFolder, false);
	}
});
