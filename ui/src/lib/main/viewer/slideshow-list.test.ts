// The slideshow's list from the Folder and View menus.
import { describe, expect, it } from 'vitest';
import { currentFolderSlideshow, slideshowFromHere } from './slideshow-list';
import { loadedLibrary, VIDEO } from '../library/test-library';

// Folder 1: ids 100..102 (101 a video); folder 2: ids 103..106.
const folders = [
	{ id: 1, name: 'a', items: [0, VIDEO, 0] },
	{ id: 2, name: 'b', items: [0, 0, 0, 0] }
];

describe('slideshow lists', () => {
	it('the current folder’s photos, in grid order, without its clips', async () => {
		const lib = await loadedLibrary(folders);
		expect(currentFolderSlideshow(lib)).toEqual([100, 102]);
	});

	it('from the viewer: the viewed item’s folder, starting at the first photo at or after it', async () => {
		const lib = await loadedLibrary(folders);
		expect(slideshowFromHere(lib, 5)).toEqual([105, 106, 103, 104]);
		expect(slideshowFromHere(lib, 0)).toEqual([100, 102]);
		// viewing the clip: the next photo first
		expect(slideshowFromHere(lib, 1)).toEqual([102, 100]);
	});

	it('from the library: the selected cursor’s folder, then the anchor’s, then the current folder', async () => {
		const lib = await loadedLibrary(folders);
		lib.selection.ids = new Set([104]);
		lib.selection.cursor = 4;
		expect(slideshowFromHere(lib, -1)).toEqual([103, 104, 105, 106]);
		lib.selection.cursor = 0;
		lib.selection.anchor = 4;
		expect(slideshowFromHere(lib, -1)).toEqual([103, 104, 105, 106]);
		lib.selection.anchor = -1;
		expect(slideshowFromHere(lib, -1)).toEqual([100, 102]);
	});

	it('not grouped by folder: the whole grid is one folder', async () => {
		const lib = await loadedLibrary(folders, 'added');
		expect(slideshowFromHere(lib, -1)).toEqual([100, 102, 103, 104, 105, 106]);
		expect(slideshowFromHere(lib, 6)).toEqual([106, 100, 102, 103, 104, 105]);
	});
});
