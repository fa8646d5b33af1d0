// The mount tools as the tests that mount disk images run them.
import { execFileSync } from 'node:child_process';

// Runs a tool quietly; its error output goes with the exception.
export function run(cmd, args) {
	execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// Unmounts `point`, asking again a few times: a file still open below the mount (a helper that is
// just ending, a thumbnail being made) makes umount refuse for a moment. Unless `lazy` is false,
// the mount is detached lazily as the last resort. True once nothing is mounted there any more.
export function unmount(point, { lazy = true } = {}) {
	for (let i = 0; i < 50; i++) {
		try {
			run('umount', [point]);
			return true;
		} catch {
			execFileSync('sleep', ['0.1']);
		}
	}
	if (!lazy) return false;
	try {
		run('umount', ['-l', point]);
		return true;
	} catch {
		return false; // nothing mounted
	}
}
