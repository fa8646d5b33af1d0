// Whether the library has folders at all, which decides between the first-run screen
// and "nothing here yet" when the grid is empty. It is asked again whenever an
// unfiltered grid comes back empty; only the latest answer counts, and a failed
// question counts as no folders.
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import { libraryFolderCount } from '$lib/library/empty-view';
import type { MediaCounts } from '$lib/library/media-counts';

export class LibraryFolderProbe {
	// null until first asked
	count = $state<number | null>(null);
	#requests = new RequestCounter();

	constructor(private readonly commands: Pick<Commands, 'folderManagerSettings'>) {}

	// After every grid: asks only for an empty, unfiltered one.
	gridChanged(counts: MediaCounts | null, filtered: boolean): void {
		if (!counts || counts.photos + counts.videos > 0 || filtered) return;
		const ticket = this.#requests.next();
		this.commands.folderManagerSettings().then(
			(roots) => {
				if (this.#requests.isCurrent(ticket)) this.count = libraryFolderCount(Array.isArray(roots) ? roots : []);
			},
			() => {
				if (this.#requests.isCurrent(ticket)) this.count = 0;
			}
		);
	}
}
