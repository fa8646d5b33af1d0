// The folder tree of the Folder Manager: the start locations, and the subfolders of a
// folder fetched the first time it is opened (again after a failed fetch or on Retry).
// Open state, cached children, errors and the selection belong to the folder's key, so
// a folder reached by two routes (Pictures, and the same folder under its drive) shares
// them. Replies that come after the tree was closed change nothing.
import type { FolderChildren } from '$lib/backend-types';
import { folderKey } from './coverage';

export interface FolderEntry {
	name: string;
	path: string;
}

export type TreeItem =
	| { kind: 'row'; entry: FolderEntry; depth: number; open: boolean; loading: boolean }
	| { kind: 'error'; entry: FolderEntry; depth: number; text: string; loading: boolean }
	| { kind: 'empty'; entry: FolderEntry; depth: number };

export interface FolderTreeDeps {
	folderChildren: (path: string) => Promise<FolderChildren>;
	// The text of a failed call: "could not open the folder", ": " and the failure.
	failedText: (error: unknown) => string;
}

export class FolderTree {
	roots = $state.raw<FolderEntry[]>([]);
	expanded = $state.raw(new Set<string>());
	loading = $state.raw(new Set<string>());
	children = $state.raw(new Map<string, FolderEntry[]>());
	errors = $state.raw(new Map<string, string>());
	selected = $state('');
	#closed = false;

	constructor(private readonly d: FolderTreeDeps) {}

	// Depth-first: each entry, then (when open and fetched) its children one level deeper,
	// then the open folder's message (its error, or that it has no subfolders).
	readonly items: TreeItem[] = $derived.by(() => this.#rows());

	#rows(): TreeItem[] {
		const out: TreeItem[] = [];
		const walk = (entries: readonly FolderEntry[], depth: number, trail: Set<string>) => {
			for (const entry of entries) {
				const key = folderKey(entry.path);
				const open = this.expanded.has(key);
				const loading = this.loading.has(key);
				out.push({ kind: 'row', entry, depth, open, loading });
				// A folder never lists itself below itself; the trail guards against a loop.
				if (!open || trail.has(key)) continue;
				const error = this.errors.get(key) ?? '';
				const kids = this.children.get(key);
				if (kids && !error) walk(kids, depth + 1, new Set(trail).add(key));
				if (error) out.push({ kind: 'error', entry, depth: depth + 1, text: error, loading });
				else if (kids && kids.length === 0 && !loading) out.push({ kind: 'empty', entry, depth: depth + 1 });
			}
		};
		walk(this.roots, 0, new Set());
		return out;
	}

	isSelected(path: string): boolean {
		return this.selected !== '' && folderKey(path) === folderKey(this.selected);
	}

	select(path: string): void {
		this.selected = path;
	}

	// Closing keeps the fetched children; opening fetches when there are none yet or the
	// last fetch failed.
	toggle(path: string): void {
		const key = folderKey(path);
		const expanded = new Set(this.expanded);
		if (expanded.delete(key)) {
			this.expanded = expanded;
			return;
		}
		expanded.add(key);
		this.expanded = expanded;
		if (!this.children.has(key) || (this.errors.get(key) ?? '') !== '') void this.fetch(path);
	}

	// One fetch per folder at a time.
	async fetch(path: string): Promise<void> {
		const key = folderKey(path);
		if (this.loading.has(key) || this.#closed) return;
		this.loading = new Set(this.loading).add(key);
		this.#setError(key, '');
		let entries: FolderEntry[] = [];
		let error = '';
		try {
			const reply = await this.d.folderChildren(path);
			entries = Array.isArray(reply?.entries) ? reply.entries : [];
			error = reply?.error ?? '';
		} catch (e) {
			error = this.d.failedText(e);
		}
		if (this.#closed) return;
		this.children = new Map(this.children).set(key, entries);
		this.#setError(key, error);
		const loading = new Set(this.loading);
		loading.delete(key);
		this.loading = loading;
	}

	close(): void {
		this.#closed = true;
	}

	#setError(key: string, text: string): void {
		const errors = new Map(this.errors);
		if (text) errors.set(key, text);
		else errors.delete(key);
		this.errors = errors;
	}
}
