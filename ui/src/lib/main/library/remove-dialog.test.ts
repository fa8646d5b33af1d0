// The remove dialog: when it opens and for which ids, the status line a reply leaves, and what
// the page forgets and fetches afterwards.
import { describe, expect, it, vi } from 'vitest';
import type { RemoveAction, RemoveReply } from '$lib/backend-types';
import { CATALOGUE, lookup } from '$lib/i18n/catalogue';
import { messageText } from './status-line';
import { RemoveDialog, removalMessage } from './remove-dialog.svelte';
import { loadedLibrary, STARRED } from './test-library';

const en = (key: string, params?: Record<string, string | number>) => lookup(CATALOGUE.en, key, params, 'en');

async function setup(reply: RemoveReply | Promise<RemoveReply> = { completed: [], failed: [] }) {
	const lib = await loadedLibrary([{ id: 1, name: 'a', items: [STARRED, 0, 0] }]);
	lib.selection.selectRange(0, 3, 0, lib);
	lib.recomputeSelection();
	const commands = { removeMediaItems: vi.fn(() => Promise.resolve(reply)) };
	const fetchBoth = vi.spyOn(lib, 'fetchBoth');
	let blocked = false;
	const dialog = new RemoveDialog({ lib, commands, blocked: () => blocked });
	return { lib, commands, dialog, fetchBoth, block: (b: boolean) => (blocked = b) };
}

const MESSAGES: [string, RemoveAction, RemoveReply, string][] = [
	['trash, all done', 'trash', { completed: [1, 2], failed: [] }, 'Moved 2 original files to the Trash.'],
	['exclude, all done', 'exclude', { completed: [1], failed: [] }, 'Removed 1 item from the library (original files were kept).'],
	[
		'trash, some failed',
		'trash',
		{ completed: [1], failed: [{ id: 2, message: 'Could not process the item.' }, { id: 3, message: 'other' }] },
		'Moved 1 original file to the Trash. (2 failed: Could not process the item.)'
	],
	['every item failed', 'exclude', { completed: [], failed: [{ id: 2, message: 'ライブラリ除外情報を保存できませんでした。' }] }, 'ライブラリ除外情報を保存できませんでした。']
];

describe('removalMessage', () => {
	it.each(MESSAGES)('%s', (_name, action, reply, text) => {
		const m = removalMessage(reply, action);
		expect(m && messageText(en, m)).toBe(text);
	});
});

describe('RemoveDialog', () => {
	it('opens for the selection or the given ids, only ids above zero, and never while blocked', async () => {
		const { dialog, block } = await setup();
		expect(dialog.show('trash', [0, -2])).toBe(false);
		block(true);
		expect(dialog.show('trash')).toBe(false);
		block(false);
		expect(dialog.show('trash')).toBe(true);
		expect(dialog.phase).toBe('confirming');
		expect(dialog.ids).toEqual([100, 101, 102]);
		expect(dialog.show('exclude', [5])).toBe(false);
		dialog.choose('exclude');
		expect(dialog.action).toBe('exclude');
		dialog.cancel();
		expect(dialog.show('exclude', [5, 0])).toBe(true);
		expect(dialog.ids).toEqual([5]);
	});

	it('a reply drops the removed ids from the page, says what was done, and fetches again', async () => {
		const { lib, dialog, commands, fetchBoth } = await setup({ completed: [100, 102], failed: [{ id: 101, message: 'kept' }] });
		const focus = { focus: vi.fn() };
		lib.thumbs.edited.add(100);
		lib.thumbs.failed.add(102);
		dialog.show('trash', undefined, focus);
		await dialog.confirm();
		expect(commands.removeMediaItems).toHaveBeenCalledWith('trash', [100, 101, 102]);
		expect([...lib.selection.ids]).toEqual([101]);
		expect(lib.selection.starred.has(100)).toBe(false);
		expect(lib.thumbs.edited.has(100) || lib.thumbs.failed.has(102)).toBe(false);
		expect(lib.statusMessage && messageText(en, lib.statusMessage)).toBe('Moved 2 original files to the Trash. (1 failed: kept)');
		expect(dialog.phase).toBe('idle');
		expect(dialog.ids).toEqual([]);
		expect(focus.focus).toHaveBeenCalled();
		expect(fetchBoth).toHaveBeenCalledTimes(1);
	});

	it('nothing removed: no fetch, the first failure alone', async () => {
		const { lib, dialog, fetchBoth } = await setup({ completed: [], failed: [{ id: 100, message: 'stale' }] });
		dialog.show('exclude');
		await dialog.confirm();
		expect(lib.statusMessage).toEqual({ key: 'stale' });
		expect(fetchBoth).not.toHaveBeenCalled();
		expect(lib.selection.count).toBe(3);
	});

	it('a refused command or a failed fetch says the removal could not be completed', async () => {
		const refused = await setup(Promise.reject('The app is preparing to close.'));
		refused.dialog.show('trash');
		await refused.dialog.confirm();
		expect(refused.lib.statusMessage).toEqual({ key: 'page.msg.removeFailed', params: { error: 'The app is preparing to close.' } });
		expect(refused.dialog.phase).toBe('idle');

		const fetchFails = await setup({ completed: [100], failed: [] });
		fetchFails.fetchBoth.mockRejectedValueOnce('grid failed');
		fetchFails.dialog.show('trash');
		await fetchFails.dialog.confirm();
		expect(fetchFails.lib.statusMessage).toEqual({ key: 'page.msg.removeFailed', params: { error: 'grid failed' } });
	});

	it('is busy while the command runs: no cancel, no second confirm', async () => {
		let answer!: (r: RemoveReply) => void;
		const { dialog, commands } = await setup(new Promise((r) => (answer = r)));
		dialog.show('trash');
		const running = dialog.confirm();
		expect(dialog.phase).toBe('running');
		dialog.cancel();
		dialog.choose('exclude');
		await dialog.confirm();
		expect(dialog.action).toBe('trash');
		expect(commands.removeMediaItems).toHaveBeenCalledTimes(1);
		answer({ completed: [], failed: [] });
		await running;
		expect(dialog.phase).toBe('idle');
	});
});
