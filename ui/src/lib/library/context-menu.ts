// The record of an open item menu and the actions it offers.
export interface ContextMenuRecord {
	id: number;
	folderId: number | null;
	filename: string;
	selectedIds: number[];
	photoIds: number[];
	x: number;
	y: number;
	generation: number;
}

export type ContextAction =
	| 'view'
	| 'open-default'
	| 'open-folder'
	| 'info'
	| 'rotate-left'
	| 'rotate-right'
	| 'reset-edits'
	| 'copy-path'
	| 'web-search'
	| 'remove'
	| 'trash'
	| 'properties';

