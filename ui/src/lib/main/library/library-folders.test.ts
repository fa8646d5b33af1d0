// Whether an empty grid is a library without folders: asked for an empty, unfiltered
// grid only, the latest answer counts, a failed question counts as none.
import { describe, expect, it } from 'vitest';
import type { RootSetting } from '$lib/backend-types';
import { LibraryFolderProbe } from './library-folders.svelte';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

const empty = { photos: 0, videos: 0 };
const root = (policy: string) => ({ path: '/p', policy }) as unknown as RootSetting;

function setup() {
	const asked: ReturnType<typeof deferred<RootSetting[]>>[] = [];
	const probe = new LibraryFolderProbe({
		folderManagerSettings: () => {
			const d = deferred<RootSetting[]>();
			asked.push(d);
			return d.promise;
		}
	});
	return { probe, asked };
}

describe('LibraryFolderProbe', () => {
	it('asks only for an empty, unfiltered grid', () => {
		const { probe, asked } = setup();
		probe.gridChanged(null, false);
		probe.gridChanged({ photos: 1, videos: 0 }, false);
		probe.gridChanged(empty, true);
		expect(asked).toHaveLength(0);
		probe.gridChanged(empty, false);
		expect(asked).toHaveLength(1);
	});

	it('takes the latest answer only, and a failure as no folders', async () => {
		const { probe, asked } = setup();
		probe.gridChanged(empty, false);
		probe.gridChanged(empty, false);
		asked[1].resolve([root('always'), root('always')]);
		await asked[1].promise;
		const count = probe.count;
		asked[0].resolve([]);
		await asked[0].promise;
		expect(probe.count).toBe(count);
		expect(count).toBeGreaterThan(0);
		probe.gridChanged(empty, false);
		asked[2].reject('locked');
		await asked[2].promise.catch(() => {});
		await Promise.resolve();
		expect(probe.count).toBe(0);
	});
});
