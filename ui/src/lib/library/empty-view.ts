// What the library view shows in place of an empty grid. The first-run screen ("add a
// folder") is for a library without folders only; a filter that matches nothing says so
// and offers to clear it; folders that hold nothing shown yet say that.
export type EmptyView = 'none' | 'first-run' | 'no-matches' | 'no-items';

export interface EmptyViewInput {
	// a grid reply has arrived
	loaded: boolean;
	// blocks of the layout: headers and rows
	blocks: number;
	// the filter narrows the library
	filtered: boolean;
	// folders of the library that are not excluded; null while not known
	libraryFolders: number | null;
}

export function emptyView(s: EmptyViewInput): EmptyView {
	if (!s.loaded || s.blocks > 0) return 'none';
	if (s.filtered) return 'no-matches';
	if (s.libraryFolders === null) return 'none';
	return s.libraryFolders > 0 ? 'no-items' : 'first-run';
}

// The folders that count as the library's: every root but the excluded ones.
export function libraryFolderCount(roots: readonly { policy: string }[]): number {
	return roots.filter((r) => r.policy !== 'excluded').length;
}
