// The remove and reset dialogs: when they open, what the command gets, what the page
// forgets or renews afterwards, and the messages.
import { describe, expect, it, vi } from 'vitest';
import type { RemoveReply, ResetEditsReply } from '$lib/backend-types';
import { removalMessage, RemoveDialog } from './remove-dialog.svelte';
import { resetMessage, ResetDialog, resettableIds } from './reset-dialog.svelte';
import { loadedLibrary, VIDEO } from './test-library';

const focusable = () => ({ isConnected: true, focus: vi.fn() });

async function removal(reply: () => Promise<RemoveReply>, blocked = false) {
	const lib = await loadedLibrary([{ id: 1, name: 'a', items: [0, 0, VIDEO, 0] }]);
	const removeMediaItems = vi.fn(reply);
	const opener = focusable();
	const closeViewer = vi.fn();
	const dialog = new RemoveDialog({
		lib,
		commands: { removeMediaItems },
		blocked: () => blocked,
		focused: () => opener,
		closeItemMenu: () => {},
		closeViewer
	});
	const fetchBoth = vi.spyOn(lib, 'fetchBoth');
	return { lib, dialog, removeMediaItems, opener, closeViewer, fetchBoth };
}

describe('remove dialog', () => {
	it('asks first, then removes; only completed ids leave the selection', async () => {
		const { lib, dialog, removeMediaItems, opener, fetchBoth } = await removal(async () => ({ completed: [101], failed: [{ id: 102, message: 'locked' }] }));
		lib.selection.ids = new Set([101, 102]);
		dialog.open('trash');
		expect([dialog.state, dialog.action, dialog.ids]).toEqual(['confirming', 'trash', [101, 102]]);
		dialog.choose('exclude');
		await dialog.confirm();
		expect(removeMediaItems).toHaveBeenCalledWith('exclude', [101, 102]);
		expect([...lib.selection.ids]).toEqual([102]);
		expect(lib.statusMessage).toEqual({
			key: 'page.msg.removedFromLibrary',
			params: { count: 1 },
			append: { key: 'page.msg.removePartialFailed', params: { failed: 1, reason: 'locked' } }
		});
		expect([dialog.state, dialog.ids]).toEqual(['idle', []]);
		expect(opener.focus).toHaveBeenCalled();
		expect(fetchBoth).toHaveBeenCalledWith({ keepViewer: true, viewerId: null });
	});

	it('closes the viewer when its item was removed', async () => {
		const { lib, dialog, closeViewer } = await removal(async () => ({ completed: [100], failed: [] }));
		lib.viewerIndex = 0;
		dialog.open('exclude', [100]);
		await dialog.confirm();
		expect(closeViewer).toHaveBeenCalled();
	});

	it('opens for nothing while blocked, without ids, or a second time; cancel only when not running', async () => {
		const blocked = await removal(async () => ({ completed: [], failed: [] }), true);
		blocked.lib.selection.ids = new Set([100]);
		blocked.dialog.open('exclude');
		expect(blocked.dialog.state).toBe('idle');
		let finish!: (r: RemoveReply) => void;
		const { lib, dialog } = await removal(() => new Promise((r) => (finish = r)));
		dialog.open('exclude');
		expect(dialog.state).toBe('idle');
		lib.selection.ids = new Set([100, 0]);
		dialog.open('exclude');
		expect(dialog.ids).toEqual([100]);
		const running = dialog.confirm();
		dialog.cancel();
		dialog.open('trash', [101]);
		expect([dialog.state, dialog.action]).toEqual(['running', 'exclude']);
		finish({ completed: [], failed: [{ message: 'gone' }] });
		await running;
		expect(lib.statusMessage).toEqual({ key: '', text: 'gone' });
	});

	it('a failed command says so and changes nothing', async () => {
		const { lib, dialog } = await removal(async () => Promise.reject('no trash'));
		lib.selection.ids = new Set([100]);
		dialog.open('trash');
		await dialog.confirm();
		expect(lib.statusMessage).toEqual({ key: 'page.msg.removeFailed', params: { error: 'no trash' } });
		expect([...lib.selection.ids]).toEqual([100]);
		expect(dialog.state).toBe('idle');
	});

	it.each([
		['trash', 2, [], { key: 'page.msg.movedToTrash', params: { count: 2 } }],
		['exclude', 0, [], null],
		['exclude', 0, [{ message: 'a' }, { message: 'b' }], { key: '', text: 'a' }]
	] as const)('message for %s with %i done and %j failed', (action, done, failures, message) => {
		expect(removalMessage(action, done, failures)).toEqual(message);
	});
});

async function reset(reply: () => Promise<ResetEditsReply>) {
	const lib = await loadedLibrary([{ id: 1, name: 'a', items: [1 << 28, 0, VIDEO | (1 << 28), 1 << 28] }]);
	const resetPhotoEdits = vi.fn(reply);
	const dialog = new ResetDialog({ lib, commands: { resetPhotoEdits }, locale: () => 'en' });
	return { lib, dialog, resetPhotoEdits };
}

describe('reset dialog', () => {
	it('takes the selected photos with edits in grid order', async () => {
		const { lib } = await reset(async () => ({ reset: [], failed: [], recovered: [], needs_rescan: [] }));
		lib.selection.ids = new Set([103, 102, 101, 100]);
		expect(resettableIds(lib)).toEqual([100, 103]);
	});

	it('with nothing to reset says so and opens no dialog', async () => {
		const { lib, dialog } = await reset(async () => ({ reset: [], failed: [], recovered: [], needs_rescan: [] }));
		lib.selection.ids = new Set([101, 102]);
		const focus = focusable();
		dialog.request(focus);
		expect(dialog.open).toBe(false);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.noResettableEdits' });
		expect(focus.focus).toHaveBeenCalled();
	});

	it('resets, renews the thumbnails of the photos reset and reports every part', async () => {
		const { lib, dialog, resetPhotoEdits } = await reset(async () => ({ reset: [100], failed: ['/x'], recovered: [], needs_rescan: [] }));
		lib.selection.ids = new Set([100, 103]);
		lib.recomputeSelection();
		expect(lib.selection.resettable).toBe(2);
		dialog.request(null);
		expect([dialog.open, dialog.ids]).toEqual([true, [100, 103]]);
		await dialog.confirm();
		expect(resetPhotoEdits).toHaveBeenCalledWith([100, 103]);
		expect(lib.thumbs.edited.has(100)).toBe(false);
		expect(lib.thumbs.revisions.of(100)).toBe(1);
		expect(lib.selection.resettable).toBe(1);
		expect(lib.statusMessage).toEqual({
			key: 'page.msg.resetCount',
			params: { count: 1 },
			append: { key: '', text: ' / ', append: { key: 'page.msg.resetSkippedFolders', params: { folders: '/x' } } }
		});
		expect(dialog.open).toBe(false);
	});

	it('does nothing while the viewer is open; a failure says so', async () => {
		const { lib, dialog } = await reset(async () => Promise.reject('busy'));
		lib.selection.ids = new Set([100]);
		lib.viewerIndex = 0;
		dialog.request(null);
		expect(dialog.open).toBe(false);
		lib.viewerIndex = -1;
		dialog.request(null);
		await dialog.confirm();
		expect(lib.statusMessage).toEqual({ key: 'page.msg.resetFailed', params: { error: 'busy' } });
		expect([dialog.open, dialog.running]).toEqual([false, false]);
	});

	it.each([
		[{ reset: [], failed: [], recovered: [], needs_rescan: [] }, 'ja', { key: 'page.msg.resetNone' }],
		[{ reset: [], failed: [], recovered: ['/a', '/b'], needs_rescan: [] }, 'ja', { key: 'page.msg.resetRecovered', params: { folders: '/a、/b' } }]
	] as const)('message %j in %s', (reply, locale, message) => {
		expect(resetMessage({ ...reply, reset: [...reply.reset], failed: [], recovered: [...reply.recovered], needs_rescan: [] }, locale)).toEqual(message);
	});
});
