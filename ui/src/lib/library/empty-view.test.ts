// An empty grid shows the first-run screen only for a library without folders.
import { describe, expect, it } from 'vitest';
import { emptyView, libraryFolderCount } from './empty-view';

describe('the view of an empty grid', () => {
	it.each([
		[{ loaded: false, blocks: 0, filtered: false, libraryFolders: 0 }, 'none'],
		[{ loaded: true, blocks: 4, filtered: false, libraryFolders: 2 }, 'none'],
		[{ loaded: true, blocks: 4, filtered: true, libraryFolders: null }, 'none'],
		[{ loaded: true, blocks: 0, filtered: true, libraryFolders: 2 }, 'no-matches'],
		[{ loaded: true, blocks: 0, filtered: true, libraryFolders: null }, 'no-matches'],
		[{ loaded: true, blocks: 0, filtered: true, libraryFolders: 0 }, 'no-matches'],
		[{ loaded: true, blocks: 0, filtered: false, libraryFolders: null }, 'none'],
		[{ loaded: true, blocks: 0, filtered: false, libraryFolders: 1 }, 'no-items'],
		[{ loaded: true, blocks: 0, filtered: false, libraryFolders: 0 }, 'first-run']
	] as const)('%o shows %s', (input, view) => {
		expect(emptyView(input)).toBe(view);
	});

	it('counts the folders of the library without the excluded ones', () => {
		expect(libraryFolderCount([{ policy: 'always' }, { policy: 'excluded' }, { policy: 'once' }])).toBe(2);
		expect(libraryFolderCount([{ policy: 'excluded' }])).toBe(0);
	});
});
