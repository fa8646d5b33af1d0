// Choosing a folder in the page's own tree: the start locations, opening a folder, the
// chosen path on confirm, nothing on cancel, and the reason when the tree cannot load.
import { describe, expect, it, vi } from 'vitest';
import type { FolderChildren } from '$lib/backend-types';
import { FolderChoice } from './folder-choice.svelte';

const TREE: Record<string, FolderChildren> = {
	'': { entries: [{ name: '/', path: '/' }], error: null },
	'/': { entries: [{ name: 'srv', path: '/srv' }], error: null },
	'/srv': { entries: [{ name: 'out', path: '/srv/out' }], error: null }
};

function setup(answer: (path: string | null) => Promise<FolderChildren> = async (path) => TREE[path ?? '']) {
	const folderChildren = vi.fn(answer);
	const choice = new FolderChoice({ folderChildren, failedText: (e) => `could not open: ${e}` });
	return { choice, folderChildren };
}

const settled = () => new Promise((r) => setTimeout(r, 0));

describe('FolderChoice', () => {
	it('starts at the start locations, opens folders on demand and gives the chosen one', async () => {
		const { choice, folderChildren } = setup();
		const chosen = choice.choose('Export folder');
		expect([choice.open, choice.title]).toEqual([true, 'Export folder']);
		await settled();
		expect(choice.tree?.roots).toEqual([{ name: '/', path: '/' }]);
		choice.confirm();
		expect(choice.open).toBe(true);
		choice.tree!.toggle('/');
		await settled();
		choice.tree!.toggle('/srv');
		await settled();
		expect(choice.tree!.items.map((i) => i.entry.path)).toEqual(['/', '/srv', '/srv/out']);
		choice.tree!.select('/srv/out');
		choice.confirm();
		expect(await chosen).toBe('/srv/out');
		expect(choice.open).toBe(false);
		expect(folderChildren.mock.calls.map(([p]) => p)).toEqual([null, '/', '/srv']);
	});

	it('gives nothing when cancelled, or when another choice takes its place', async () => {
		const { choice } = setup();
		const first = choice.choose('a');
		const second = choice.choose('b');
		expect(await first).toBeNull();
		choice.cancel();
		expect(await second).toBeNull();
		expect(choice.open).toBe(false);
	});

	it('says why when the start locations cannot be read', async () => {
		const { choice } = setup(() => Promise.reject('no such command'));
		void choice.choose('a');
		await settled();
		expect(choice.error).toBe('could not open: no such command');
		choice.cancel();
	});
});
