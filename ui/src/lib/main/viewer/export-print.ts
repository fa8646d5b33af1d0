// The main page's export run and print preview host, tied to the library, the viewer's
// flush and the connection.
import { flagVideo } from '$lib/library/grid-reply';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { selectedPhotos } from '$lib/library/selection';
import { FolderChoice } from '$lib/folders/folder-choice.svelte';
import { messages } from '$lib/i18n/store.svelte';
import { shownError } from '$lib/not-in-build';
import type { PageConnection } from '../shell/connection.svelte';
import type { Focusable, FocusReturn } from '../shell/focus-return';
import { ExportRun, type ExportProgress } from './export-run.svelte';
import { PrintHost } from './print-host.svelte';
import type { ViewerHost } from './viewer-host.svelte';

export function createExportPrint(
	lib: LibraryState,
	viewer: ViewerHost,
	connection: PageConnection,
	focusing: { focused: () => Focusable | null; focusBack: FocusReturn }
) {
	const viewerFlush = () => (lib.viewerIndex >= 0 ? () => viewer.link.flush() : null);
	const exportRun = new ExportRun({
		commands: connection.commands,
		selectedIds: () => [...lib.selection.ids],
		locale: () => messages.locale,
		translate: (key) => messages.translate(key),
		setStatus: (m) => (lib.statusMessage = m),
		pickFolder: (title) => connection.chooseFolder(title),
		choice: new FolderChoice({
			folderChildren: (path) => connection.commands.folderChildren(path),
			failedText: (e) => `${messages.translate('folder.openFolderError')}: ${shownError(e, (key) => messages.translate(key))}`
		}),
		viewerFlush,
		listenProgress: (handler) =>
			connection.backend ? connection.backend.listen('export-progress', (e) => handler(e.payload as ExportProgress)) : Promise.reject(new Error('not connected')),
		now: () => performance.now()
	});
	const printHost = new PrintHost({
		printable: () => {
			if (lib.viewerIndex < 0) return selectedPhotos(lib.selection.ids, lib);
			return flagVideo(lib.flags[lib.viewerIndex]) ? [] : [lib.ids[lib.viewerIndex]];
		},
		flush: () => viewerFlush()?.() ?? Promise.resolve(),
		setStatus: (m) => (lib.statusMessage = m),
		...focusing
	});
	return { exportRun, printHost };
}
