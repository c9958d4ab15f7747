// The program's texts by id.

#include "app/core/StringTable.h"

#include <map>

namespace {

// Holds texts in three shapes that readers of an id must tell apart. Some carry numbered places
// such as "%1" or "%1!d!", which FormatString fills; some carry printf places such as "%d" or
// "%.2f" (109, 35051), which FormatString leaves as they are; command texts hold two parts joined
// by a line break, which SplitCommandText parts. A new or changed text must keep the shape its
// users expect, with the same places in it.
const std::map<int, std::string_view>& Table() {
  static const std::map<int, std::string_view> table = {
    {109, "Build %d.%d"},
    {111, "Zovrin Tavo 3D CX"},
    {30000, "Loading project..."},
    {30001, "Saving project..."},
    {30003, "Exporting model..."},
    {30004, "Loading thumbnail images..."},
    {30005, "Calculating camera positions..."},
    {30007, "Unmasking image(s)..."},
    {30008, "Unifying focal lengths for all camera positions"},
    {30009, "Generating wireframe..."},
    {30010, "Clipping wireframe..."},
    {30011, "Initializing interactive decimation..."},
    {30012, "Generating texture map..."},
    {30014, "Merging images..."},
    {30015, "Loading backdrop image(s)..."},
    {30016, "Deleting images..."},
    {30019, "Initializing interactive masking ..."},
    {30020, "Saving masks..."},
    {30021, "Loading masks..."},
    {30022, "Cleaning masks from geometry..."},
    {30023, "Undoing model changes..."},
    {30024, "Pasting into texture map..."},
    {30025, "Adding images..."},
    {30028, "Click to create a new marker in the image."},
    {30029, "Click to place the current marker in the image."},
    {30030, "Left drag up and down to zoom in or out."},
    {30031, "Left drag with mouse to pan the image."},
    {30032, "Drag a thumbnail into the view to start."},
    {30033, "none"},
    {30034, "Select the first marker to merge."},
    {30035, "Select a different marker to merge with the currently selected one."},
    {30036, "Updating camera estimates..."},
    {30100, "Select images to add to the project"},
    {30101, "Include image(s) in project"},
    {30103, "Load image"},
    {30104, "Please wait..."},
    {30105, "Export Model As"},
    {30106, "Done."},
    {30107, "Stopping..."},
    {30108, "Accept"},
    {30233, "synthetic %1!d!"},
    {30300, "Mask"},
    {30301, "Model"},
    {30303, "millimeters"},
    {30304, "inches"},
    {30305, "&Close"},
    {30306, "1 Mat Unit"},
    {30307, "Edit Markers"},
    {30415, "Constrain smoothed mesh to lie &inside current geometry"},
    {30504, "Optimize the alignment of the model"},
    {30505, "Let the software fine-tune the alignment of the model against your new images"},
    {30508, "%1!s! (%2!d!/%3!d!)"},
    {30509, "Loading image..."},
    {30510, "Welcome to the Wireframe Generation Wizard"},
    {30511, "Choose which task you would like to perform then click Next"},
    {30512, "Wireframe Generation"},
    {30513, "Modify wireframe generation parameters and generate the wireframe mesh."},
    {30514, "Surface Optimization"},
    {30515, "Choose optimization parameters and run the optimizer to smooth the surface."},
    {30520, "Generate Standard Texture"},
    {30521, "Modify the parameters and then generate the texture."},
    {30524, "Automatically Generate Masks for Images"},
    {30525, "Choose mask generation parameters and generate the masks."},
    {30526, "Choose a folder for the masks"},
    {30527, "Save Masks"},
    {30528, "Load Masks"},
    {30531, "Welcome to the Lens Calibration Wizard"},
    {30532, "Choose which task you would like to perfrom then click Next"},
    {30533, "Three steps to calibrate your lens"},
    {30534, "Verify calibration"},
    {30535, "Check the results and click Finish"},
    {30536, "Processing"},
    {30537, "...please wait"},
    {30538, "WARNING: You are loading high resolution images that will be subsampled for faster processing. Are you sure you want to allow image subsampling?\n\nSelect \"YES\" to continue and allow subsampling or \"NO\" to continue but use the full resolution images."},
    {31001, "%1!d! project(s) loaded"},
    {31004, "Using %1!d! views of %2!d!"},
    {31006, "Wireframe not generated"},
    {31007, "Using %1!d! triangles of %2!d!"},
    {31008, "%1"},
    {31009, "Texture map not generated"},
    {31010, "Texture map generated"},
    {31011, "View-dependent texture generated"},
    {31012, "no image loaded"},
    {31013, "Lens calibrated"},
    {31014, "Lens not calibrated"},
    {32000, "Stop masking images - are you sure?"},
    {32002, "Are you sure you want to stop loading thumbnail images?\nYou can choose Load Thumbnails from the Images menu to load all or just selected thumbnails later."},
    {32003, "If the camera position is not calculated automatically for an image, it will have to be aligned manually later.\nAre you sure you want to stop calculating camera positions?"},
    {32004, "Are you sure you want to stop clipping the model?"},
    {32005, "Texturing can only be applied from images that have been loaded, so unloaded images will be rejected.\nAre you sure you want to cancel loading the images?"},
    {33001, "Unmasking the selected images will lose any changes made to the masks.\nThis can be reversed by loading each mask into the edit window and using undo.\nAre you sure you want to continue?"},
    {33002, "Deleting images will remove them permanently from the project and lose any changes made to the masks.\nAre you sure you want to continue?"},
    {33005, "The chosen project was created by a newer version so some information may be ignored or handled incorrectly.\nAre you sure you want to continue with this project?"},
    {33006, "%1 already exists.\nDo you want to replace it?"},
    {33007, "Saving these masks will overwrite some of your project input images. This operation is not allowed. Please use a subdirectory to save the masks safely."},
    {33008, "This project is already open.\nDo you want to discard any changes and reload the project?"},
    {33010, "All the selected thumbnails have already been loaded.\nDo you want to reload all of them?"},
    {33011, "Some of the images marked for inclusion are uncalibrated.\nThese images will be ignored during wireframe or texture generation until they are manually aligned."},
    {33013, "Do you want to save a virtual image of the current model to help you edit the mask?"},
    {33014, "History files from another copy of Zovrin Tavo 3D CX have been detected.\nDo you want to try to recover this history?\n\n( If you are running a second copy of Zovrin Tavo 3D CX, choose No. )"},
    {33015, "Do you have a project file you were working on?\nClick Yes to browse for it, or No to create a new project by selecting images used in the project."},
    {33016, "Do you want to delete these history files?\nIf you are running another copy of Zovrin Tavo 3D CX, click No."},
    {33019, "Are you sure you want to close this document and return to Photoshop without sending your work? If you haven't saved the document your model file will be lost."},
    {33020, "Are you sure you wish to merge marker %1!d! with marker %2!d!?"},
    {33021, "Merging markers"},
    {34000, "Increasing this will create more mask color in the masking.\nReducing this will create less mask color.\nPlease enter a number between 0 and 10."},
    {34001, "This will remove shadows on the backdrop from being treated as part of the object."},
    {34002, "This will speed up the masking (at a small degradation in quality).\nNot selecting this will reduce the speed of masking."},
    {34003, "Increasing this produces fewer triangles in the model (and speeds up the wireframe generation).\nReducing this produces more triangles in the model (and slows down the wireframe generation).\nPlease enter a number between 0 and 100."},
    {34004, "This controls the length of each side of texture map (in pixels) of the textured model.\nPlease enter an integer between 32 and 1600."},
    {34005, "This helps when the lighting of the original images is not uniform.\nThis should be turned off if the lighting is very uniform."},
    {34007, "Controls the default number of triangles generated during wireframe generation.\nPlease enter an integer between 32 and 16000."},
    {34008, "Controls the background color of the View window."},
    {34009, "Controls the color of the wireframe displayed."},
    {34010, "Controls the color of the clip plane."},
    {34011, "Sets the mask color used to represent the background.\nTo aid hand-masking it is advisable to select a color that contrasts well with the color of the actual backdrop used.\nFor example select red if the backdrop was blue."},
    {34012, "Limits the maximum error of the initial mesh output from wireframe generation (up to the default number of triangles).  A value of 0.0 includes all triangles and a value of 1.0 will produce a less accurate mesh with many fewer triangles."},
    {34013, "Controls texture image quality and compression of the textured image files on export. The lower this value the greater the compression and the lower the texture quality of the model and vice versa. Please enter an integer between 1 and 100."},
    {34014, "Controls geometry quality and compression of the model. The lower this value the greater the compression and the lower the geometry quality of the mesh and vice versa. Please enter an integer between 1 and 100."},
    {34015, "Change the diameter of the paintbrush (< and >)"},
    {34016, "Change the number of triangles in the displayed model"},
    {34017, "When checked, an external viewer is automatically launched to display the model after it has been exported."},
    {34018, "When checked, the exported model will be transformed so as to match the orientation currently shown in the viewer."},
    {34024, "Use this for projects with many images to boost the texture contribution from just a few directions to avoid blurring."},
    {34025, "The first time the wireframe is created for a project with this flag enabled, images taken from high-up angles will be adjusted to compensate for innaccuracies in the camera position. To avoid this, disable this option before generating the geometry for the first time."},
    {34030, "Controls the color of the object surface when not textured"},
    {34031, "Send model or return to Photoshop"},
    {34032, "Select this option to ensure the model is sent to Photoshop CS4 ready for 3D painting. Default material maps will be created for all material properties (diffuse, bump, glossiness etc)."},
    {35000, "Zovrin Tavo 3D CX Error"},
    {35001, "The camera has not been calibrated for some image(s).\nThese images will be marked as rejected."},
    {35002, "No mask loaded"},
    {35003, "This image is a different size to other images in the project.\nIt will be marked as rejected for now."},
    {35005, "Failed to find image file %1.\nDo you want to browse for the image now?"},
    {35006, "Failed to find calibration mat pattern. Do you want Zovrin Tavo 3D CX to continue to search for the calibration mat? (Hit \"No\" if your images do not contain a calibration mat)."},
    {35007, "Failed to make wireframe from masks"},
    {35008, "Error clipping wireframe. Are there sufficient masked images?"},
    {35009, "Failed to make texture for model"},
    {35010, "Error exporting model"},
    {35011, "There are insufficient views to generate the geometry."},
    {35015, "Failed to launch a viewer for the exported data."},
    {35016, "Please choose one of the supported file types."},
    {35018, "Clipboard image in incorrect format. If you are using PhotoShop, you should use the Move Tool to drag and drop the (flattened) image into Zovrin Tavo 3D CX."},
    {35019, "The image on clipboard is the wrong size. You need to ensure that you do not resize the view you copied in your image editor."},
    {35020, "Unable to save mask as %1.\nMake sure the directory exists and can be written to."},
    {35021, "Unable to load mask from %1.\nMake sure the mask file has been saved there first."},
    {35022, "Unable to open project %1.\nCheck the file exists and is a valid Zovrin Tavo 3D CX project and is readable."},
    {35023, "Unable to save project %1.\nCheck the directory exists and is writeable."},
    {35024, "The camera has not been calibrated or aligned for this image\nso the camera position cannot be matched in the model viewer."},
    {35025, "Failed to paste the image into the texture"},
    {35027, "Unable to align the selected images.\nNone of them are compatible with the project."},
    {35029, "Failed to automatically align the images with the model because there are too few seperated images or the silhouettes are ambiguous.\nCheck the silhouettes are correct and all the images being merged are take without moving the mat between photographs."},
    {35031, "Failed to open Help file.\nCheck file exists in your installation directory."},
    {35032, "This image is not marked for texturing. Change the image type or choose another image for this operation."},
    {35033, "This image has not been calibrated and cannot be used for this operation.\nYou may need to manually align this image first."},
    {35037, "Failed to open the Quick Start Guide from %1.\nMake sure it is installed properly and you have a PDF reader available.\nYou can also open it from the Zovrin Tavo 3D CX menu under the Start Menu."},
    {35038, "Failed to load %1 masks."},
    {35041, "Failed to detect or process lens calibration grid images."},
    {35042, "Failed to save calibration data to %1. Please check the directory exists and is writeable."},
    {35043, "Falied to load calibration data from %1. Please check the file is readable and is a valid calibration data file."},
    {35044, "WARNING: Camera lens not recognized\n\nFor accurate results the camera lens may require calibrating, especially for zoom or wide-angle lenses. \n\nDo you wish to launch the lens calibration wizard (YES) or assume no lens distortion (NO)?"},
    {35045, "There are insufficient masked views to generate a wireframe.\nWould you like to auto-mask the views that don't have a mask?"},
    {35051, "Diameter %.2f inches"},
    {35052, "Diameter %d mm"},
    {35053, "over 1 page"},
    {35054, "over %d pages"},
    {35055, "Width %.2f inches"},
    {35056, "Width %d mm"},
    {35061, "Failed to send the model to Photoshop."},
    {35062, "An error occured. Please contact support."},
    {35071, "The image editor's hand-over list %1 cannot be used."},
    {39029, "Select the next outline\nNext outline"},
    {39030, "Select the previous outline\nPrevious outline"},
    {39031, "Delete the selected outline\nDelete outline"},
    {41100, "Paint the mask with the last drawing tool\nPaint mask"},
    {41101, "Unpaint the mask with the last drawing tool\nUnpaint mask"},
    {41102, "Click to zoom in, or drag a rectangle to zoom to\nZoom in"},
    {41103, "Click to zoom out\nZoom out"},
    {41104, "Drag a rectangle to select a region\nSelect region"},
    {41105, "Click on polygon boundary - double-click to close\nFill polygon"},
    {41106, "Click on curve boundary - ctrl-click for sharp corner\nOutline curve"},
    {41107, "Drag to move the image\nPan image"},
    {41108, "Click inside an outline to fill the mask\nFill mask"},
    {41109, "Paint with a round brush\nRound brush"},
    {41110, "Paint with a square brush/\nSquare brush"},
    {41112, "Redo the last mask edit\nRedo mask edit"},
    {41113, "Undo the last mask edit\nUndo mask edit"},
    {41114, "Mask the image automatically\nAuto mask"},
    {41115, "Remove the mask from the image\nUnmask image"},
    {41118, "Shrink-wrap the mask to the object\nShrink wrap mask"},
    {41119, "Clean the mask with the model\nClean mask"},
    {41130, "Zoom so that the unmasked part fills the window\nFit in window"},
    {41133, "Zoom out to 12%"},
    {41134, "Zoom out to 14%"},
    {41135, "Zoom out to 16%"},
    {41136, "Zoom out to 20%"},
    {41137, "Zoom out to 25%"},
    {41138, "Zoom out to 33%"},
    {41139, "Zoom out to 50%"},
    {41140, "Zoom to actual size"},
    {41141, "Zoom in to 200%"},
    {41142, "Zoom in to 300%"},
    {41143, "Zoom in to 400%"},
    {41144, "Zoom in to 500%"},
    {41145, "Zoom in to 600%"},
    {41146, "Zoom in to 700%"},
    {41147, "Zoom in to 800%"},
    {41150, "Show the mask solid\nSolid mask"},
    {41151, "Hide the mask\nHide mask"},
    {41152, "Show the mask transparent\nTransparent mask"},
    {40001, "Using \?\?\? views of \?\?\? (\?\?\?\?\?\?\?\?\?\?\?)\nHow many images there are in the current project, how many are not rejected and the currently displayed image if any"},
    {40002, "Using \?\?\?\?\?\? triangles of \?\?\?\?\?\?\nHow many triangles in the currently displayed decimated mesh and the maximum in the model"},
    {40003, "View-dependent texture map \?\?\? generated\nWhether texture maps or view-dependent texture maps have been generated"},
    {40008, "Import geometry from 3DSMax\nImport geometry..."},
    {40009, "Recover the texture and geometry undo stack after a crash"},
    {40013, "\?\?\?\?\?\?\?\?\?\?\?\nImage currently loaded or closest image to current viewpoint"},
    {40016, "Lens \?\? calibrated\nWhether the lens has been calibrated."},
    {40101, "Calculate camera positions\nCalculate cameras"},
    {40102, "Recalculate cameras to unify focal lengths\nUnify cameras"},
    {40105, "Setup interactive decimation\nSetup decimation"},
    {57344, "Zovrin Tavo 3D CX"},
    {57345, "Ready (for Help, press F1)"},
    {57671, "UserGuide.html"},
    {57672, "Examples"},
    {57673, "QuickStartGuide.html"},
    {61712, "Please enter an integer."},
    {61713, "Please enter a number."},
    {61714, "Please enter an integer between %1 and %2."},
    {61715, "Please enter a number between %1 and %2."},
    {kAskToSaveText, "Save changes to %1?"},
  };
  // Handing out a reference spares a copy of the whole map on each lookup. The map is const and
  // does not change once built, so lookups from several threads need no lock.
  return table;
}

// Menu captions of commands, with the key after the tab.
const std::map<int, std::string_view>& Captions() {
  // Kept apart from Table() because a caption is another kind of text: the ampersand marks the
  // letter that picks the item in an open menu, and the tab parts the words from the shortcut. The
  // ids here do not occur in Table(), so 57600 has a caption but LoadString gives nothing for it.
  // As in Table(), the views must point at literals, and a repeated id would lose one of its
  // captions silently.
  static const std::map<int, std::string_view> captions = {
    {39008, "Calibrate Lens..."},
    {40004, "&Add Images..."},
    {40005, "&Export...\tCtrl+E"},
    {40006, "Se&ttings..."},
    {40007, "&Print Mat...\tCtrl+P"},
    {40030, "&Palette"},
    {40041, "Mask Palette\tF2"},
    {40042, "Model Palette\tF3"},
    {40043, "Edit Mar&kers"},
    {40015, "&Quick Start Guide..."},
    {40100, "&Make All\tCtrl+M"},
    {40103, "Mask All &Images..."},
    {40104, "Generate &Wireframe...\tCtrl+G"},
    {40106, "Generate &Texture Map...\tCtrl+T"},
    {40109, "Ali&gn Image..."},
    {41116, "&Normalize Colors"},
    {41117, "Allow &Holes"},
    {41252, "Send Model to &ArtiosCAD"},
    {41253, "&Re-enter Camera Settings..."},
    {41255, "&Show the Welcome Dialog..."},
    {57600, "&New\tCtrl+N"},
    {57601, "&Open...\tCtrl+O"},
    {57602, "&Close"},
    {57603, "&Save\tCtrl+S"},
    {57605, "Page Set&up..."},
    {57667, "&User Guide...\tF1"},
  };
  return captions;
}

}  // namespace

// Looks the id up in Table() alone and copies the text into a string of the caller's own. An
// unknown id is no error: it gives an empty string. As the entries of the table all hold some
// text, an empty result means that the id is missing, and a caller that shows the text unchecked
// shows a blank.
std::string LoadString(int id) {
  const auto& table = Table();
  // A const map has no operator[], and find tells a missing id from a present one without adding
  // an entry or throwing, as at() would.
  const auto it = table.find(id);
  // The conversion to std::string is written out because a string_view does not turn into one by
  // itself; it also gives both branches the same type.
  return it == table.end() ? std::string() : std::string(it->second);
}

// Asks Table() only, so an id known just as a menu caption answers false: HasString(57600) is
// false although LoadCaption(57600) gives "&New" with its shortcut. A true answer means that
// LoadString finds a text for the id.
bool HasString(int id) { return Table().count(id) != 0; }

// The counterpart of LoadString over Captions(), with the same answer for an unknown id, an empty
// string. The caption comes back whole, ampersand, tab and shortcut included; a caller that wants
// the bare words has to take these out itself. It does not fall back to Table(), so
// LoadCaption(40101) is empty even though that command has a text there.
std::string LoadCaption(int id) {
  const auto& captions = Captions();
  const auto it = captions.find(id);
  return it == captions.end() ? std::string() : std::string(it->second);
}

// Cuts the text of a command at its first line break. Id 41107, "Drag to move the image\nPan
// image", gives "Drag to move the image" and "Pan image". It is meant for command ids: message
// texts use line breaks as well, and 33006 would be cut between its statement and its question.
CommandText SplitCommandText(int id) {
  // An unknown id arrives here as an empty string, finds no line break below and so comes back as
  // two empty parts, with no test of its own.
  const std::string text = LoadString(id);
  const auto cut = text.find('\n');
  // A text of one part, such as 41140 "Zoom to actual size", fills the first part and leaves the
  // second empty, so callers must be ready for an empty second part.
  if (cut == std::string::npos) return {text, std::string()};
  // The line break itself goes into neither part. Later breaks stay in the second one, since only
  // the first is looked for. Were the break the last character, cut + 1 would equal the length,
  // which substr accepts and answers with an empty string.
  return {text.substr(0, cut), text.substr(cut + 1)};
}

// The number becomes decimal text here, with a minus sign when negative, before any pattern is
// seen. That is why FormatString can pass over the type in "%1!d!": the argument alone decides how
// it is written, and widths or other bases have to be applied by the caller beforehand.
FormatArg::FormatArg(long long value) : text(std::to_string(value)) {}

// Fills the places %1 to %9 in a single pass from left to right. "%1!s! (%2!d!/%3!d!)" with the
// texts "front", "4" and "12" gives "front (4/12)". Places may come in any order or repeat,
// because each picks its argument by number. Inserted text goes straight to the result and is not
// scanned again, so a file name that holds "%2" stays as it is. An empty pattern gives an empty
// string.
std::string FormatString(std::string_view pattern, const std::vector<FormatArg>& args) {
  std::string out;
  // Only a first guess that saves reallocations: the result may end up shorter, when places and
  // their types drop out, or longer, when the arguments are long.
  out.reserve(pattern.size());
  // The body moves i forward itself when it meets a place, so this step is not always one
  // character of the pattern.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // The length test has to come before the look at the next character, or a percent sign at the
    // very end, as in "Zoom out to 12%", would read past the pattern. A percent sign not followed
    // by 1 to 9 is plain text, which carries "%d", "%.2f" and "%0" through untouched. A doubled
    // sign is no escape: "%%1" gives one percent sign and then the first argument. Only one digit
    // is read, so "%10" is the first argument followed by "0".
    if (c != '%' || i + 1 >= pattern.size() || pattern[i + 1] < '1' || pattern[i + 1] > '9') {
      out += c;
      continue;
    }
    // Places count from 1 and the arguments from 0, so '1' becomes 0 and '9' becomes 8. The test
    // above has let only these digits through, so the difference cannot be negative and the cast
    // cannot wrap.
    const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
    // One past the place as known so far, the percent sign and its digit. It may equal the
    // pattern's length, which is why the next test checks the length before it looks for an
    // exclamation mark.
    std::size_t end = i + 2;
    // An optional printf-like type between exclamation marks: "%1!d!".
    if (end < pattern.size() && pattern[end] == '!') {
      // The search starts behind the opening mark, or it would find that mark again. What lies
      // between the two is neither checked nor used. Plain text that follows a bare "%1" must
      // therefore not begin with an exclamation mark if another one comes later: all up to the
      // second would vanish as a type.
      const auto close = pattern.find('!', end + 1);
      // Without a closing mark end stays put, and the lone exclamation mark is copied as plain
      // text on the next round: "%1!" with "Done" gives "Done!".
      if (close != std::string_view::npos) end = close + 1;
    }
    // A place whose argument was not given is dropped from the result, together with its type,
    // instead of reading past the vector. Arguments that no place names are ignored.
    if (index < args.size()) out += args[index].text;
    // The loop's own step adds the one taken off here, so reading goes on exactly at end. In
    // "%1!d! project(s) loaded" the place starts at 0 and end becomes 5; i is set to 4 and the
    // next character read is the space at 5. As end is at least i + 2, the loop moves forward
    // every time.
    i = end - 1;
  }
  return out;
}
