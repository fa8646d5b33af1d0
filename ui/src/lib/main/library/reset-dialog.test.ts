// The reset dialog (when it opens, what the command gets, the thumbnails renewed and the
// messages) and the remove dialog's part in the viewer.
import { describe, expect, it, vi } from 'vitest';
import type { ResetEditsReply } from '$lib/backend-types';
import { RemoveDialog } from './remove-dialog.svelte';
import { resetMessage, ResetDialog, resettableIds } from './reset-dialog.svelte';
import { loadedLibrary, VIDEO } from './test-library';

const focusable = () => ({ isConnected: true, focus: vi.fn() });

describe('remove dialog with the viewer open', () => {
	async function setup(completed: number[], viewed: number | null) {
		const lib = await loadedLibrary([{ id: 1, name: 'a', items: [0, 0, VIDEO, 0] }]);
		let shown = viewed;
		const closeViewer = vi.fn(() => (shown = null));
		const dialog = new RemoveDialog({
			lib,
			commands: { removeMediaItems: async () => ({ completed, failed: [] }) },
			blocked: () => false,
			viewedId: () => shown,
			closeViewer
		});
		const fetchBoth = vi.spyOn(lib, 'fetchBoth');
		return { lib, dialog, closeViewer, fetchBoth };
	}

	it('closes the viewer when its item was removed', async () => {
		const { dialog, closeViewer, fetchBoth } = await setup([100], 100);
		dialog.show('exclude', [100]);
		await dialog.confirm();
		expect(closeViewer).toHaveBeenCalled();
		expect(fetchBoth).toHaveBeenCalledWith();
	});

	it('keeps the viewer on its item while the grid is fetched again', async () => {
		const { dialog, closeViewer, fetchBoth } = await setup([101], 103);
		dialog.show('trash', [101]);
		await dialog.confirm();
		expect(closeViewer).not.toHaveBeenCalled();
		expect(fetchBoth).toHaveBeenCalledWith({ keepViewer: true, viewerId: 103 });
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
			then: { key: ' / ', then: { key: 'page.msg.resetSkippedFolders', params: { folders: '/x' } } }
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
