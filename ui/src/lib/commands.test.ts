// Every typed wrapper reaches the right command with the argument keys that command
// takes (camelCase at the top, the back end's names inside nested records).
import { describe, expect, it } from 'vitest';
import { commandsOf, type Commands } from './commands';
import { defaultOptions } from './options';

function recording() {
	const calls: { name: string; args: unknown }[] = [];
	const commands = commandsOf({
		invoke: async <T>(name: string, args?: Record<string, unknown>) => {
			calls.push({ name, args });
			return null as T;
		}
	});
	return { calls, commands };
}

const edit = { contrast: 0.2 };
const filter = { photos_only: true, include_media_id: 4 };

const CASES: [string, (c: Commands) => Promise<unknown>, string, unknown][] = [
	['startupReady', (c) => c.startupReady(), 'startup_ready', undefined],
	['config', (c) => c.config(), 'config', undefined],
	['setImportPaused', (c) => c.setImportPaused(true), 'set_import_paused', { paused: true }],
	['setThumbnailPaused', (c) => c.setThumbnailPaused(false), 'set_thumbnail_paused', { paused: false }],
	['report', (c) => c.report('x'), 'report', { text: 'x' }],
	['setAppOptions in the setup flow', (c) => c.setAppOptions(defaultOptions, { deferRescan: true }), 'set_app_options', { options: defaultOptions, deferRescan: true }],
	['setThumbnailLabel', (c) => c.setThumbnailLabel('tags'), 'set_thumbnail_label', { label: 'tags' }],
	['setMediaSort', (c) => c.setMediaSort('rating', false), 'set_media_sort', { mediaSort: 'rating', reverseSort: false }],
	['addFolder', (c) => c.addFolder('/p'), 'add_folder', { path: '/p' }],
	['applyFolderManager', (c) => c.applyFolderManager([{ path: '/p', policy: 'once' }], { forceScan: true }), 'apply_folder_manager', { settings: [{ path: '/p', policy: 'once' }], forceScan: true }],
	['retrySetupScans', (c) => c.retrySetupScans(['/p']), 'retry_setup_scans', { paths: ['/p'] }],
	['photoIdsUnderRoots', (c) => c.photoIdsUnderRoots(['/p']), 'photo_ids_under_roots', { paths: ['/p'] }],
	['prepareVideo', (c) => c.prepareVideo(3), 'prepare_video', { id: 3 }],
	['refreshFolderThumbnails', (c) => c.refreshFolderThumbnails(8), 'refresh_folder_thumbnails', { folderId: 8 }],
	['setInteractiveThrottle', (c) => c.setInteractiveThrottle(true), 'set_interactive_throttle', { active: true }],
	['prioritize', (c) => c.prioritize([1, 2]), 'prioritize', { ids: [1, 2] }],
	['grid', (c) => c.grid(filter), 'grid', { filter }],
	['timeline', (c) => c.timeline(filter), 'timeline', { filter }],
	['thumbnailLabels without tags', (c) => c.thumbnailLabels([1]), 'thumbnail_labels', { ids: [1] }],
	['thumbnailLabels with tags', (c) => c.thumbnailLabels([1], { locale: 'en' }), 'thumbnail_labels', { ids: [1], includeTags: true, locale: 'en' }],
	['openFolderInExplorer', (c) => c.openFolderInExplorer(5), 'open_folder_in_explorer', { folderId: 5 }],
	['setRating', (c) => c.setRating([1], 4), 'set_rating', { ids: [1], rating: 4 }],
	['setStar', (c) => c.setStar([1], true), 'set_star', { ids: [1], star: true }],
	['rotate', (c) => c.rotate([1], -90), 'rotate', { ids: [1], delta: -90 }],
	['editTag', (c) => c.editTag([1], 'sea', false), 'edit_tag', { ids: [1], tag: 'sea', add: false }],
	['cameraInfo', (c) => c.cameraInfo(1, 'ja'), 'camera_info', { id: 1, locale: 'ja' }],
	['folderChildren at the start', (c) => c.folderChildren(null), 'folder_children', { path: null }],
	['setEdit', (c) => c.setEdit(1, edit, { past: [], future: [] }), 'set_edit', { id: 1, edit, history: { past: [], future: [] } }],
	['autoEdit', (c) => c.autoEdit(1, true, false, edit), 'auto_edit', { id: 1, contrast: true, color: false, edit }],
	['effectPreviews', (c) => c.effectPreviews(1, [edit]), 'effect_previews', { id: 1, candidates: [edit] }],
	['exportItems', (c) => c.exportItems([1], '/out', 1600, 90, 'without_location'), 'export', { ids: [1], dir: '/out', max: 1600, quality: 90, photoMetadata: 'without_location' }],
	['duplicateReviewAction', (c) => c.duplicateReviewAction('trash', [2], [1]), 'duplicate_review_action', { action: 'trash', selectedIds: [2], keepers: [1] }],
	['removeMediaItems', (c) => c.removeMediaItems('exclude', [2]), 'remove_media_items', { action: 'exclude', ids: [2] }],
	['listFaces', (c) => c.listFaces(0, true, 50, 100), 'list_faces', { personId: 0, includeIgnored: true, limit: 50, offset: 100 }],
	['namePerson', (c) => c.namePerson(4, 'Ana'), 'name_person', { personId: 4, name: 'Ana' }],
	['nameFace', (c) => c.nameFace(6, 'Ana'), 'name_face', { faceId: 6, name: 'Ana' }],
	['ignoreFace', (c) => c.ignoreFace(6, true), 'ignore_face', { faceId: 6, ignored: true }],
	['assignFace to nobody', (c) => c.assignFace(6, null), 'assign_face', { faceId: 6, personId: null }],
	['listAutoTags', (c) => c.listAutoTags([1], 'en'), 'list_auto_tags', { ids: [1], locale: 'en' }],
	['reviewAutoTags', (c) => c.reviewAutoTags([1], false), 'review_auto_tags', { ids: [1], accept: false }],
	['setAutoTagStatus', (c) => c.setAutoTagStatus(1, 'dog', 'accepted'), 'set_auto_tag_status', { mediaId: 1, conceptId: 'dog', status: 'accepted' }],
	['semanticSearch', (c) => c.semanticSearch('sea'), 'semantic_search', { query: 'sea' }],
	['setFastIndexEnabled', (c) => c.setFastIndexEnabled(true, { deferScan: true }), 'set_fast_index_enabled', { enabled: true, deferScan: true }],
	['fastIndexSupported', (c) => c.fastIndexSupported('/p'), 'fast_index_supported', { path: '/p' }],
	['listFaceFailures', (c) => c.listFaceFailures(), 'list_face_failures', undefined],
	['checkUpdate asked for', (c) => c.checkUpdate(), 'check_update', undefined],
	['checkUpdate in the background', (c) => c.checkUpdate(true), 'check_update', { silent: true }],
	['installUpdate', (c) => c.installUpdate(), 'install_update', undefined]
];

describe('command wrappers', () => {
	it.each(CASES)('%s', async (_case, call, name, args) => {
		const { calls, commands } = recording();
		await call(commands);
		expect(calls).toEqual([{ name, args }]);
	});

	it('cover the 77 commands the page calls, each once, and none of the three it never calls', async () => {
		const { calls, commands } = recording();
		for (const wrapper of Object.values(commands)) await (wrapper as (...a: unknown[]) => Promise<unknown>)([], [], [], []);
		const names = calls.map((c) => c.name);
		expect(new Set(names).size).toBe(77);
		expect(names).toHaveLength(77);
		for (const never of ['folders', 'retry_failed_video_thumbnails', 'test_library_identity']) expect(names).not.toContain(never);
		for (const name of names) expect(name).toMatch(/^[a-z]+(_[a-z]+)*$/);
	});

	it('sends commands without parameters without a record', async () => {
		const { calls, commands } = recording();
		await commands.getAppOptions();
		await commands.listPeople();
		await commands.duplicateReviewGroups();
		expect(calls.map((c) => c.args)).toEqual([undefined, undefined, undefined]);
	});
});
