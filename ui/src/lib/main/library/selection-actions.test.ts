// The main page's selection actions over a loaded library: where "select this folder"
// anchors, what opening an item does, escape, and the jump to a folder.
import { describe, expect, it, vi } from 'vitest';
import type { GridLayout, LayoutBlock } from '$lib/library/layout';
import { folderSelectionAnchor, SelectionActions } from './selection-actions';
import { loadedLibrary, VIDEO } from './test-library';

const row = (folder: number, y: number, start: number, end: number): LayoutBlock => ({ kind: 'row', y, height: 100, folder, row: { y, height: 100, start, end } });
const header = (folder: number, y: number): LayoutBlock => ({ kind: 'header', y, height: 50, folder });
// Folder 0: items 0..5 in two rows; folder 1: items 6..11 in two rows.
const LAYOUT: GridLayout = {
	blocks: [header(0, 0), row(0, 50, 0, 3), row(0, 150, 3, 6), header(1, 250), row(1, 300, 6, 9), row(1, 400, 9, 12)],
	totalHeight: 500
};

describe('folderSelectionAnchor', () => {
	it.each([
		['the cursor in the folder on screen', [6, 12], 1, 10, 0, 800, 10],
		['the cursor in the folder but scrolled away: the first row on screen', [6, 12], 1, 7, 400, 100, 9],
		['the cursor in another folder: the first row of the folder on screen', [6, 12], 1, 2, 300, 800, 6],
		['no cursor, the folder header on screen', [6, 12], 1, -1, 260, 800, 6],
		['the screen shows another folder first: the folder start', [6, 12], 1, -1, 0, 800, 6],
		['no row of the folder on screen: the folder start', [0, 6], 0, -1, 460, 100, 0]
	] as const)('%s', (_what, range, folder, cursor, top, height, anchor) => {
		expect(folderSelectionAnchor(range, folder, cursor, LAYOUT, top, height)).toBe(anchor);
	});
});

async function setup(items = [0, 0, VIDEO]) {
	const lib = await loadedLibrary([{ id: 1, name: 'a', items }]);
	const openViewer = vi.fn((_p: number) => {});
	const interaction = { notice: vi.fn() };
	const actions = new SelectionActions({ lib, interaction, openViewer });
	return { lib, openViewer, interaction, actions };
}

describe('SelectionActions', () => {
	it('opens photos and videos in the viewer, and nothing outside the grid', async () => {
		const { openViewer, actions } = await setup();
		actions.open(0);
		actions.open(2);
		actions.open(3);
		actions.open(-1);
		expect(openViewer.mock.calls).toEqual([[0], [2]]);
	});

	it('escape clears the selection first and then leaves multi-select mode', async () => {
		const { lib, actions } = await setup();
		lib.multiSelect = true;
		actions.click(1, { shift: false, ctrl: false, fromCheck: false });
		lib.statusMessage = { key: 'page.msg.pathCopied' };
		const tick = lib.selectionTick;
		actions.escape();
		expect(lib.selection.count).toBe(0);
		expect(lib.statusMessage).toBeNull();
		expect(lib.multiSelect).toBe(true);
		expect(lib.selectionTick).toBeGreaterThan(tick);
		actions.escape();
		expect(lib.multiSelect).toBe(false);
	});

	it('selects the current folder from its anchor and recomputes the selection', async () => {
		const lib = await loadedLibrary([
			{ id: 1, name: 'a', items: [0, 0] },
			{ id: 2, name: 'b', items: [0, 0, 0] }
		]);
		const actions = new SelectionActions({ lib, interaction: { notice() {} }, openViewer: () => {} });
		lib.viewportHeight = 40;
		lib.setScrollTop(lib.offsets[1]);
		actions.selectCurrentFolder();
		expect([...lib.selection.ids]).toEqual([102, 103, 104]);
		expect(lib.selection.cursor).toBe(2);
	});

	it('a keyboard move tells the back end the user is busy and reveals the item', async () => {
		const { lib, interaction, actions } = await setup([0, 0, 0, 0]);
		actions.move('last', false);
		expect(interaction.notice).toHaveBeenCalledTimes(1);
		expect([...lib.selection.ids]).toEqual([103]);
		actions.move('previous', true);
		expect([...lib.selection.ids].sort()).toEqual([102, 103]);
	});

	it('a jump to a folder leaves a grid opened around one item', async () => {
		const { lib, actions } = await setup();
		lib.includeId = 5;
		const opened = lib.openings.latest();
		actions.jumpToFolder(0);
		expect(lib.includeId).toBeNull();
		expect(lib.openings.isCurrent(opened)).toBe(false);
		expect(lib.scrollTop).toBe(0);
	});
});
