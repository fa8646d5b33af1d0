// Choosing a folder in the page's own folder tree, where the desktop's folder picker is not
// there (a browser tab): the tree starts at the start locations and opens folders on demand,
// as in the Folder Manager. `choose` resolves with the chosen folder's path, or null when the
// user cancels. The messages are texts made when they happen (the tree's own rule): the
// language cannot change while the choice is open.
import type { FolderChildren } from '$lib/backend-types';
import { FolderTree } from './folder-tree.svelte';

export interface FolderChoiceDeps {
	folderChildren: (path: string | null) => Promise<FolderChildren>;
	// The text of a failed call: "could not open the folder", ": " and the failure.
	failedText: (error: unknown) => string;
}

export class FolderChoice {
	title = $state('');
	tree = $state.raw<FolderTree | null>(null);
	error = $state('');
	#resolve: ((path: string | null) => void) | null = null;

	constructor(private readonly d: FolderChoiceDeps) {}

	get open(): boolean {
		return this.tree !== null;
	}

	get chosen(): string {
		return this.tree?.selected ?? '';
	}

	choose(title: string): Promise<string | null> {
		this.#finish(null);
		const tree = new FolderTree({ folderChildren: (path) => this.d.folderChildren(path), failedText: this.d.failedText });
		this.title = title;
		this.error = '';
		this.tree = tree;
		void this.#loadRoots(tree);
		return new Promise((resolve) => (this.#resolve = resolve));
	}

	confirm(): void {
		if (this.chosen !== '') this.#finish(this.chosen);
	}

	cancel(): void {
		this.#finish(null);
	}

	async #loadRoots(tree: FolderTree): Promise<void> {
		try {
			const reply = await this.d.folderChildren(null);
			if (this.tree !== tree) return;
			tree.roots = Array.isArray(reply?.entries) ? reply.entries : [];
			this.error = reply?.error ?? '';
		} catch (e) {
			if (this.tree === tree) this.error = this.d.failedText(e);
		}
	}

	#finish(path: string | null): void {
		this.tree?.close();
		this.tree = null;
		const resolve = this.#resolve;
		this.#resolve = null;
		resolve?.(path);
	}
}
