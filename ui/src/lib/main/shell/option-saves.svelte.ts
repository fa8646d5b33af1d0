// Saving the options from the main page: the sort order, the thumbnail caption, and the
// whole record from the Options dialog. A sort or caption save is refused while one of
// its kind runs; the reply is the stored options, which the library takes whole. Their
// failures are status messages with the back end's reason; the dialog's save returns
// its failure to the dialog.
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import { failedMessage } from '$lib/i18n/message';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { readOptions, type AppOptions, type MediaSortArgs, type ThumbnailLabel, type UpdatePolicy } from '$lib/options';

export interface OptionSavesDeps {
	commands: Pick<Commands, 'setMediaSort' | 'setThumbnailLabel' | 'setAppOptions'>;
	lib: Pick<LibraryState, 'options' | 'statusMessage' | 'fetchBoth' | 'refreshOnViewerClose' | 'viewedId'>;
	setLocale: (locale: string) => void;
	// The settings warning above the grid, as a catalogue key, or none.
	setWarning: (key: string | null) => void;
	// The update policy changed with a save.
	policyChanged?: (before: UpdatePolicy, after: UpdatePolicy) => void;
}

// Options as the back end sends them; a reply that is not options is an error.
export function takeOptions(lib: Pick<LibraryState, 'options'>, value: unknown): void {
	const read = readOptions(value);
	if (!read.ok) throw read.error;
	lib.options = read.options;
}

export class OptionSaves {
	sortBusy = $state(false);
	captionBusy = $state(false);

	constructor(private readonly d: OptionSavesDeps) {}

	// The grid follows a new order with a refresh that keeps the viewer's item.
	async saveSort(args: MediaSortArgs | null): Promise<void> {
		const { lib } = this.d;
		if (!args || this.sortBusy) return;
		this.sortBusy = true;
		lib.statusMessage = null;
		try {
			takeOptions(lib, await this.d.commands.setMediaSort(args.mediaSort, args.reverseSort));
		} catch (e) {
			lib.statusMessage = { key: 'page.msg.mediaSortSaveFailed', params: { error: errorText(e) } };
			this.sortBusy = false;
			return;
		}
		this.sortBusy = false;
		lib.fetchBoth({ keepViewer: true }).catch((e) => (lib.statusMessage = failedMessage('page.msg.mediaSortLoadFailed', e)));
	}

	async saveCaption(label: ThumbnailLabel): Promise<void> {
		const { lib } = this.d;
		if (this.captionBusy || label === lib.options.ui.thumbnail_label) return;
		this.captionBusy = true;
		lib.statusMessage = null;
		try {
			takeOptions(lib, await this.d.commands.setThumbnailLabel(label));
		} catch (e) {
			lib.statusMessage = { key: 'page.msg.thumbnailLabelSaveFailed', params: { error: errorText(e) } };
		} finally {
			this.captionBusy = false;
		}
	}

	// The Options dialog's save: the stored record is taken whole, the language and the
	// warning follow it, and the grid and timeline are fetched again, the viewer staying on
	// the item it showed. A refused save is the dialog's to show.
	async saveOptions(options: AppOptions): Promise<void> {
		const { lib } = this.d;
		const before = lib.options.update_policy;
		const viewerId = lib.viewedId;
		takeOptions(lib, await this.d.commands.setAppOptions(options));
		this.d.policyChanged?.(before, lib.options.update_policy);
		this.d.setLocale(lib.options.locale);
		this.d.setWarning(null);
		lib.fetchBoth({ keepViewer: true, viewerId }).catch(() => {
			this.d.setWarning('page.msg.noRefresh');
			lib.refreshOnViewerClose = true;
		});
	}
}
