// Opens the model made by Zovrin Tavo 3D CX as a 3D layer of a new document
// of the texture's size.
#target photoshop
(function () {
    var deleteOldLayer = %%_DELETE_OLD_LAYER_%%;
    var hideOldLayer = %%_HIDE_OLD_LAYER_%%;
    var modelFile = new File("%%_FILE_PATH_%%");
    var textureFile = new File("%%_PURGE_FILE_PATH_%%");
    var textureWidth = %%_WIDTH_%%;
    var textureHeight = %%_HEIGHT_%%;
    var paintReady = %%_PAINT_READY_%%;
    var environmentMap = new File("%%_ENVIRONMENT_MAP_PATH_%%");
    if (!modelFile.exists) return;
    var doc = app.documents.add(new UnitValue(textureWidth, "px"), new UnitValue(textureHeight, "px"), 72,
                                modelFile.name, NewDocumentMode.RGB, DocumentFill.TRANSPARENT);
    var oldLayer = doc.activeLayer;

    var open = new ActionDescriptor();
    open.putPath(charIDToTypeID("null"), modelFile);
    executeAction(stringIDToTypeID("add3DLayerFromFile"), open, DialogModes.NO);
    doc.activeLayer.name = modelFile.name;

    if (paintReady) {
        var paint = new ActionDescriptor();
        paint.putInteger(charIDToTypeID("Wdth"), textureWidth);
        paint.putInteger(charIDToTypeID("Hght"), textureHeight);
        executeAction(stringIDToTypeID("createDefaultMaterialMaps"), paint, DialogModes.NO);
    }
    if (environmentMap.exists) {
        var light = new ActionDescriptor();
        light.putPath(charIDToTypeID("null"), environmentMap);
        executeAction(stringIDToTypeID("set3DEnvironmentMap"), light, DialogModes.NO);
    }
    if (deleteOldLayer) {
        oldLayer.remove();
    } else if (hideOldLayer) {
        oldLayer.visible = false;
    }
    if (textureFile.exists) textureFile.remove();
})();
