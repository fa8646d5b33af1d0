// Saving the options the main page changes by itself: the sort order, the thumbnail
// caption and the display settings (language, skin, effects). Each save is refused while
// one of its kind runs; the reply is the stored options, which the library takes whole.
// A failure is a status message with the back end's reason.
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { cloneOptions, readOptions, type MediaSortArgs, type Skin, type ThumbnailLabel } from '$lib/options';

export interface DisplayChange {
	locale?: 'ja' | 'en';
	skin?: Skin;
	effects?: boolean;
}

export interface OptionSavesDeps {
	commands: Pick<Commands, 'setMediaSort' | 'setThumbnailLabel' | 'setAppOptions'>;
	lib: Pick<LibraryState, 'options' | 'statusMessage' | 'fetchBoth'>;
	setLocale: (locale: string) => void;
	// After display settings were stored: the start's settings warning no longer holds.
	displaySaved: () => void;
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
	displayBusy = $state(false);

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
		lib.fetchBoth({ keepViewer: true }).catch(() => (lib.statusMessage = { key: 'page.msg.noRefresh' }));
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

	async saveDisplay(change: DisplayChange): Promise<void> {
		const { lib } = this.d;
		if (this.displayBusy) return;
		const next = cloneOptions(lib.options);
		if (change.locale) next.locale = change.locale;
		if (change.skin) next.ui.skin = change.skin;
		if (change.effects !== undefined) next.ui.effects = change.effects;
		this.displayBusy = true;
		lib.statusMessage = null;
		try {
			takeOptions(lib, await this.d.commands.setAppOptions(next));
			this.d.setLocale(lib.options.locale);
			this.d.displaySaved();
		} catch (e) {
			lib.statusMessage = { key: 'options.saveFailed', params: { error: errorText(e) } };
		} finally {
			this.displayBusy = false;
		}
	}
}
