<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="fr">
<context>
    <name>Quorrin</name>
    <message>
        <source>Modification dans une zone surveillée</source>
        <extracomment>Alert titles and bodies. The body placeholders keep the French order: bodies are matched and refilled by the position of their values.</extracomment>
        <translation>Change in a monitored zone</translation>
    </message>
    <message>
        <source>Changement dans une zone sensible</source>
        <translation>Change in a sensitive zone</translation>
    </message>
    <message>
        <source>Accès bloqué dans une zone sensible</source>
        <translation>Access blocked in a sensitive zone</translation>
    </message>
    <message>
        <source>Tentative d'injection de prompt</source>
        <translation>Prompt injection attempt</translation>
    </message>
    <message>
        <source>Activité observée dans %@ (liste des serveurs SSH connus, modifiée à chaque première connexion à un hôte).</source>
        <translation>Activity observed in %@ (list of known SSH servers, updated at every first connection to a host).</translation>
    </message>
    <message>
        <source>Activité observée dans %@. Si vous n'êtes pas à l'origine de cette action, identifiez l'app responsable avant qu'elle ne récupère des données critiques.</source>
        <translation>Activity observed in %@. If you did not do this, identify the app responsible before it retrieves critical data.</translation>
    </message>
    <message>
        <source>Un changement a été observé sur %@. Vérifiez-le si vous n'êtes pas à l'origine de cette action.</source>
        <translation>A change was observed on %@. Check it if you did not do this.</translation>
    </message>
    <message>
        <source>%@ a demandé l'accès à %@. Le mode Protection a refusé cette demande.</source>
        <translation>%@ requested access to %@. Protection mode denied this request.</translation>
    </message>
    <message>
        <source>%@ a changé %@. Le mode Protection a refusé ce changement mais n'a pas pu le défaire : il reste fait.</source>
        <translation>%@ changed %@. Protection mode refused this change but could not undo it: it stays done.</translation>
    </message>
    <message>
        <source>Du contenu d'origine externe contient des instructions cachées pouvant détourner une IA.</source>
        <translation>Content from an external source holds hidden instructions that could hijack an AI.</translation>
    </message>
    <message>
        <source>Accès bloqué (mode Protection) : %1$@ → %2$@</source>
        <extracomment>The daemon's detail texts.</extracomment>
        <translation>Access blocked (Protection mode): %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Protection interrompue : le service système de Quorrin ne répond pas, rien n'est bloqué</source>
        <translation>Protection interrupted: Quorrin's system service does not answer, nothing is blocked</translation>
    </message>
    <message>
        <source>Protection rétablie : le service système de Quorrin répond</source>
        <translation>Protection restored: Quorrin's system service answers</translation>
    </message>
    <message>
        <source>Protection interrompue</source>
        <translation>Protection interrupted</translation>
    </message>
    <message>
        <source>Le service système de Quorrin ne répond pas depuis %@ : rien n'est bloqué.</source>
        <translation>Quorrin's system service has not answered since %@: nothing is blocked.</translation>
    </message>
    <message>
        <source>Dossier %@ signalé par le système, sans fichier précis</source>
        <translation>Folder %@ reported by the system, no precise file</translation>
    </message>
    <message>
        <source>Dossier %@ signalé par macOS, sans fichier précis</source>
        <translation>Folder %@ reported by macOS, no precise file</translation>
    </message>
    <message>
        <source>Lancement de %@</source>
        <translation>Launch of %@</translation>
    </message>
    <message>
        <source>Arrêt de %@</source>
        <translation>Exit of %@</translation>
    </message>
    <message>
        <source>%1$lld autres changements regroupés dans %2$@</source>
        <translation>%1$lld other changes grouped in %2$@</translation>
    </message>
    <message>
        <source>%1$@ dans %2$@</source>
        <translation>%1$@ in %2$@</translation>
    </message>
    <message>
        <source>Création</source>
        <translation>Creation</translation>
    </message>
    <message>
        <source>Modification</source>
        <translation>Modification</translation>
    </message>
    <message>
        <source>Suppression</source>
        <translation>Deletion</translation>
    </message>
    <message>
        <source>Renommage</source>
        <translation>Renaming</translation>
    </message>
    <message>
        <source>Renommage de %@</source>
        <translation>Renamed from %@</translation>
    </message>
    <message>
        <source>Configuration MCP de %@ illisible</source>
        <extracomment>The daemon's scan reasons.</extracomment>
        <translation>Unreadable MCP configuration of %@</translation>
    </message>
    <message>
        <source>Extensions illisibles : %@</source>
        <translation>Unreadable extensions: %@</translation>
    </message>
    <message>
        <source>Extensions Claude illisibles : %lld</source>
        <translation>Unreadable Claude extensions: %lld</translation>
    </message>
    <message>
        <source>Base TCC illisible</source>
        <translation>Unreadable TCC database</translation>
    </message>
    <message>
        <source>Origine inconnue</source>
        <extracomment>Names, ages and reports.</extracomment>
        <translation>Unknown origin</translation>
    </message>
    <message>
        <source>À l'instant</source>
        <translation>Just now</translation>
    </message>
    <message>
        <source>date;gravité;titre;application;cible</source>
        <translation>date;severity;title;app;target</translation>
    </message>
    <message>
        <source>Quorrin</source>
        <translation>Quorrin</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'a pas répondu après le redémarrage.</source>
        <translation>The background service did not answer after the restart.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan a redémarré, mais il exécute encore une version plus ancienne que l'app.</source>
        <translation>The background service restarted, but it still runs a version older than the app.</translation>
    </message>
    <message>
        <source>Le système a refusé le redémarrage : %@</source>
        <translation>The system refused the restart: %@</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'est pas encore à jour : il ne sait pas effacer l'historique. Rien n'a été effacé. Relancez Quorrin, puis réessayez.</source>
        <translation>The background service is not up to date yet: it cannot clear the history. Nothing was cleared. Relaunch Quorrin, then try again.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'a pas pu effacer l'historique. Rien n'a été effacé : vérifiez qu'il est actif, puis réessayez.</source>
        <translation>The background service could not clear the history. Nothing was cleared: check that it is running, then try again.</translation>
    </message>
    <message>
        <source>Les événements sont effacés, mais une partie des alertes enregistrées n'a pas pu l'être (fichier non modifiable). Réessayez.</source>
        <translation>The events are cleared, but some of the stored alerts could not be (file not writable). Try again.</translation>
    </message>
    <message>
        <source>Mock</source>
        <translation>Mock</translation>
    </message>
    <message>
        <source>Permissions système</source>
        <translation>System permissions</translation>
    </message>
    <message>
        <source>Extensions navigateur</source>
        <translation>Browser extensions</translation>
    </message>
    <message>
        <source>Serveurs MCP</source>
        <translation>MCP servers</translation>
    </message>
    <message>
        <source>Partielle</source>
        <translation>Partial</translation>
    </message>
    <message>
        <source>Indisponible</source>
        <translation>Unavailable</translation>
    </message>
    <message>
        <source>Complète</source>
        <translation>Complete</translation>
    </message>
    <message>
        <source>Aucun service</source>
        <translation>No service</translation>
    </message>
    <message>
        <source>Observation active</source>
        <translation>Observation active</translation>
    </message>
    <message>
        <source>Protection active</source>
        <translation>Protection active</translation>
    </message>
    <message>
        <source>Protection en cours d'activation</source>
        <translation>Protection turning on</translation>
    </message>
    <message>
        <source>Protection sans dossier</source>
        <translation>Protection without a folder</translation>
    </message>
    <message>
        <source>Protection en attente</source>
        <translation>Protection pending</translation>
    </message>
    <message>
        <source>Protection non enregistrée</source>
        <translation>Protection not saved</translation>
    </message>
    <message>
        <source>Arrêt de la protection non enregistré</source>
        <translation>Protection stop not saved</translation>
    </message>
    <message>
        <source>Arrêt de la protection en cours</source>
        <translation>Protection stopping</translation>
    </message>
    <message>
        <source>Les événements sont observés. Aucun accès n'est bloqué.</source>
        <translation>Events are observed. No access is blocked.</translation>
    </message>
    <message>
        <source>Les outils IA sont bloqués dans les zones au niveau Bloquer.</source>
        <translation>AI tools are blocked in zones set to Block.</translation>
    </message>
    <message>
        <source>En attente de la confirmation des règles par le service système.</source>
        <translation>Waiting for the system service to confirm the rules.</translation>
    </message>
    <message>
        <source>Aucun dossier au niveau Bloquer n'existe sur cet ordinateur : rien n'est bloqué.</source>
        <translation>No folder set to Block exists on this computer: nothing is blocked.</translation>
    </message>
    <message>
        <source>Le service système de Quorrin ne répond pas au service en arrière-plan : rien n'est bloqué. Ouvrez Réglages, onglet Avancé, Identification des programmes.</source>
        <translation>Quorrin's system service does not answer the background service: nothing is blocked. Open Settings, Advanced tab, Program identification.</translation>
    </message>
    <message>
        <source>Le service système n'a pas pu appliquer le blocage : rien n'est bloqué pour l'instant.</source>
        <translation>The system service could not apply blocking: nothing is blocked for now.</translation>
    </message>
    <message>
        <source>Le service ne répond pas : le blocage n'est pas confirmé.</source>
        <translation>The service does not answer: blocking is not confirmed.</translation>
    </message>
    <message>
        <source>Le réglage du mode Protection n'a pas pu être enregistré : rien n'est bloqué. Quorrin réessaie toutes les 10 secondes.</source>
        <translation>The Protection mode setting could not be saved: nothing is blocked. Quorrin retries every 10 seconds.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan doit être mis à jour pour confirmer la protection : relancez Quorrin.</source>
        <translation>The background service must be updated to confirm protection: relaunch Quorrin.</translation>
    </message>
    <message>
        <source>Le passage en mode Observation n'a pas pu être enregistré : le mode Protection peut encore bloquer. Quorrin réessaie toutes les 10 secondes.</source>
        <translation>The switch to Observation mode could not be saved: Protection mode may still block. Quorrin retries every 10 seconds.</translation>
    </message>
    <message>
        <source>En attente de la confirmation du service système : le mode Protection peut encore bloquer quelques secondes.</source>
        <translation>Waiting for the system service to confirm: Protection mode may still block for a few seconds.</translation>
    </message>
    <message>
        <source>Inventaire IA</source>
        <translation>AI inventory</translation>
    </message>
    <message>
        <source>Activité &amp; alertes</source>
        <translation>Activity &amp; alerts</translation>
    </message>
    <message>
        <source>Tableau de bord</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>Inventaire</source>
        <translation>Inventory</translation>
    </message>
    <message>
        <source>Activité</source>
        <translation>Activity</translation>
    </message>
    <message>
        <source>Zones sensibles</source>
        <translation>Sensitive zones</translation>
    </message>
    <message>
        <source>Règles</source>
        <translation>Rules</translation>
    </message>
    <message>
        <source>Rapports</source>
        <translation>Reports</translation>
    </message>
    <message>
        <source>Réglages</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Configuration manquante : %@.</source>
        <translation>Missing configuration: %@.</translation>
    </message>
    <message>
        <source>Impossible de joindre le modèle : %@</source>
        <translation>Cannot reach the model: %@</translation>
    </message>
    <message>
        <source>Le moteur est désactivé dans les réglages.</source>
        <translation>The engine is turned off in the settings.</translation>
    </message>
    <message>
        <source>Le modèle n'a pas répondu dans le délai imparti.</source>
        <translation>The model did not answer in time.</translation>
    </message>
    <message>
        <source>Réponse du modèle invalide ou non interprétable.</source>
        <translation>Invalid or unreadable model answer.</translation>
    </message>
    <message>
        <source>Cet événement est exclu du moteur par votre politique de confidentialité.</source>
        <translation>This event is excluded from the engine by your privacy policy.</translation>
    </message>
    <message>
        <source>L'évaluation a été annulée.</source>
        <translation>The assessment was cancelled.</translation>
    </message>
    <message>
        <source>Type d'événement</source>
        <translation>Event type</translation>
    </message>
    <message>
        <source>%@ — score de base %lld</source>
        <translation>%@ — base score %lld</translation>
    </message>
    <message>
        <source>Zone sensible touchée</source>
        <translation>Sensitive zone touched</translation>
    </message>
    <message>
        <source>%@ (catégorie : %@)</source>
        <translation>%@ (category: %@)</translation>
    </message>
    <message>
        <source>Profil de risque de l'application</source>
        <translation>App risk profile</translation>
    </message>
    <message>
        <source>%@ — niveau %@</source>
        <translation>%@ — level %@</translation>
    </message>
    <message>
        <source>Heure nocturne</source>
        <translation>Night time</translation>
    </message>
    <message>
        <source>Événement à %lld h, dans la plage de 23 h à 7 h retenue par cette règle</source>
        <translation>Event at %lld h, within the 11 pm to 7 am range this rule uses</translation>
    </message>
    <message>
        <source>Système</source>
        <translation>System</translation>
    </message>
    <message>
        <source>%lld événements d'origine inconnue dans les 5 dernières minutes</source>
        <translation>%lld events of unknown origin in the last 5 minutes</translation>
    </message>
    <message>
        <source>%lld événements de la même app dans les 5 dernières minutes</source>
        <translation>%lld events from the same app in the last 5 minutes</translation>
    </message>
    <message>
        <source>Pic d'activité</source>
        <translation>Activity spike</translation>
    </message>
    <message>
        <source>Gravité système</source>
        <translation>System severity</translation>
    </message>
    <message>
        <source>Le service en arrière-plan a déjà classé cet événement comme critique</source>
        <translation>The background service already rated this event critical</translation>
    </message>
    <message>
        <source>Avertissement émis par le service en arrière-plan</source>
        <translation>Warning raised by the background service</translation>
    </message>
    <message>
        <source>Injection de prompt détectée</source>
        <translation>Prompt injection detected</translation>
    </message>
    <message>
        <source>Le contenu chargé contenait des instructions cachées destinées à un agent IA</source>
        <translation>The loaded content held hidden instructions aimed at an AI agent</translation>
    </message>
    <message>
        <source>Règle correspondante</source>
        <translation>Matching rule</translation>
    </message>
    <message>
        <source>La règle « %@ » correspond à ce type d'événement ; elle n'est pas appliquée et ne change pas le score</source>
        <translation>The rule “%@” matches this event type; it is not applied and does not change the score</translation>
    </message>
    <message>
        <source>Marquer comme légitime</source>
        <translation>Mark as legitimate</translation>
    </message>
    <message>
        <source>Prévu : afficher discrètement les événements similaires à l'avenir.</source>
        <translation>Planned: show similar events quietly in future.</translation>
    </message>
    <message>
        <source>Ignorer définitivement</source>
        <translation>Ignore permanently</translation>
    </message>
    <message>
        <source>Prévu : ne plus journaliser ce type d'événement pour cette application.</source>
        <translation>Planned: stop logging this event type for this app.</translation>
    </message>
    <message>
        <source>Approfondir l'analyse</source>
        <translation>Analyse further</translation>
    </message>
    <message>
        <source>Prévu : lancer une évaluation par LLM local pour obtenir plus de contexte.</source>
        <translation>Planned: run a local LLM assessment for more context.</translation>
    </message>
    <message>
        <source>Si c'était vous : marquer comme légitime</source>
        <translation>If it was you: mark as legitimate</translation>
    </message>
    <message>
        <source>Prévu : ajuster les seuils pour réduire les faux positifs.</source>
        <translation>Planned: adjust thresholds to reduce false positives.</translation>
    </message>
    <message>
        <source>Créer une règle bloquante</source>
        <translation>Create a blocking rule</translation>
    </message>
    <message>
        <source>Prévu : empêcher à l'avenir ce type d'accès depuis cette application.</source>
        <translation>Planned: prevent this kind of access from this app in future.</translation>
    </message>
    <message>
        <source>Analyser plus finement (LLM local)</source>
        <translation>Analyse in more depth (local LLM)</translation>
    </message>
    <message>
        <source>Demande une seconde évaluation détaillée au LLM local.</source>
        <translation>Asks the local LLM for a second, detailed assessment.</translation>
    </message>
    <message>
        <source>Suspendre temporairement l'application</source>
        <translation>Suspend the app temporarily</translation>
    </message>
    <message>
        <source>Prévu : suspendre toute nouvelle action de l'agent jusqu'à votre vérification.</source>
        <translation>Planned: suspend any new action of the agent until you have checked.</translation>
    </message>
    <message>
        <source>Keychain</source>
        <translation>Keychain</translation>
    </message>
    <message>
        <source>Renouveler vos identifiants</source>
        <translation>Renew your credentials</translation>
    </message>
    <message>
        <source>Si une IA a lu ces secrets, révoquez-les et remplacez-les auprès du service concerné.</source>
        <translation>If an AI read these secrets, revoke them and replace them with the service concerned.</translation>
    </message>
    <message>
        <source>Prévu : bloquer définitivement ce type d'accès pour cette application.</source>
        <translation>Planned: permanently block this kind of access for this app.</translation>
    </message>
    <message>
        <source>Révoquer les permissions sensibles de l'app</source>
        <translation>Revoke the app's sensitive permissions</translation>
    </message>
    <message>
        <source>Prévu : retirer les permissions TCC à risque (Full Disk Access, Accessibilité, etc.).</source>
        <translation>Planned: remove risky TCC permissions (Full Disk Access, Accessibility, etc.).</translation>
    </message>
    <message>
        <source>Demander un second avis (LLM distant)</source>
        <translation>Ask for a second opinion (remote LLM)</translation>
    </message>
    <message>
        <source>Envoi anonymisé à un fournisseur IA externe pour analyse approfondie.</source>
        <translation>Anonymised submission to an external AI provider for in-depth analysis.</translation>
    </message>
    <message>
        <source>Cet événement présente un profil de risque faible.</source>
        <translation>This event has a low risk profile.</translation>
    </message>
    <message>
        <source>Cet événement sort légèrement de l'usage habituel sans pour autant être alarmant.</source>
        <translation>This event departs slightly from usual use without being alarming.</translation>
    </message>
    <message>
        <source>Cet événement présente des caractéristiques préoccupantes.</source>
        <translation>This event has worrying characteristics.</translation>
    </message>
    <message>
        <source>Cet événement est jugé dangereux et requiert une action.</source>
        <translation>This event is judged dangerous and calls for action.</translation>
    </message>
    <message>
        <source>Le facteur le plus déterminant est : %@ (%@).</source>
        <translation>The most decisive factor is: %@ (%@).</translation>
    </message>
    <message>
        <source>Le facteur le plus déterminant est : %@.</source>
        <translation>The most decisive factor is: %@.</translation>
    </message>
    <message>
        <source>S'ajoutent à cela : %@.</source>
        <translation>Added to this: %@.</translation>
    </message>
    <message>
        <source>À l'inverse, %lld facteurs atténuants ont réduit le score.</source>
        <translation>Conversely, %lld mitigating factors lowered the score.</translation>
    </message>
    <message>
        <source>Pour aller plus loin : LLM distant</source>
        <translation>To go further: remote LLM</translation>
    </message>
    <message>
        <source>Un modèle plus puissant peut fournir une analyse complémentaire.</source>
        <translation>A more powerful model can provide a complementary analysis.</translation>
    </message>
    <message>
        <source>L'écriture d'un script exécutable par une IA mérite toujours une revue. Examinez le contenu du fichier avant son exécution, en particulier les appels système, les requêtes réseau, et toute opération sur le système de fichiers.</source>
        <translation>An AI writing an executable script always deserves a review. Examine the file's content before it runs, especially system calls, network requests and any file-system operation.</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>Le volume de données sortantes est élevé pour cette session. Vérifiez si %@ a téléversé des fichiers ou un large contexte de conversation, et si ce qui a quitté votre machine était bien ce que vous vouliez partager.</source>
        <translation>The volume of outgoing data is high for this session. Check whether %@ uploaded files or a large conversation context, and whether what left your machine was what you meant to share.</translation>
    </message>
    <message>
        <source>L'accès aux clés SSH représente l'un des vecteurs d'exfiltration les plus graves. Si %@ a effectivement lu le contenu de ces fichiers, l'attaquant — humain ou agent — pourrait s'authentifier sur vos serveurs, dépôts Git et machines distantes. Quorrin ne bloque pas cet accès : il le signale seulement. Cherchez à comprendre pourquoi %@ a tenté cet accès.</source>
        <translation>Access to SSH keys is one of the most serious exfiltration paths. If %@ did read these files, the attacker — human or agent — could sign in to your servers, Git repositories and remote machines. Quorrin does not block this access: it only reports it. Find out why %@ attempted it.</translation>
    </message>
    <message>
        <source>Les appels MCP étendent ce que %@ peut faire au-delà de la conversation. Pour un serveur MCP non vérifié, considérez chaque appel comme l'exécution de code tiers.</source>
        <translation>MCP calls extend what %@ can do beyond the conversation. For an unverified MCP server, treat every call as running third-party code.</translation>
    </message>
    <message>
        <source>L'injection de prompt est l'attaque la plus prévalente contre les agents IA modernes. Le contenu chargé contenait des instructions cachées (typiquement en texte invisible, dans des balises HTML, des métadonnées ou des commentaires) destinées à détourner l'agent. Considérez toute action effectuée par %@ dans les minutes suivantes comme potentiellement compromise.</source>
        <translation>Prompt injection is the most widespread attack on modern AI agents. The loaded content held hidden instructions (typically invisible text, in HTML tags, metadata or comments) meant to hijack the agent. Consider any action taken by %@ in the following minutes as possibly compromised.</translation>
    </message>
    <message>
        <source>Aucun élément contextuel supplémentaire n'a été retenu. Le score se fonde principalement sur les facteurs heuristiques listés.</source>
        <translation>No further contextual element was retained. The score rests mainly on the heuristic factors listed.</translation>
    </message>
    <message>
        <source>HOME</source>
        <translation>HOME</translation>
    </message>
    <message>
        <source>**Évaluation par %@ (simulation)**</source>
        <translation>**Assessment by %@ (simulation)**</translation>
    </message>
    <message>
        <source>Second avis du LLM distant</source>
        <translation>Second opinion of the remote LLM</translation>
    </message>
    <message>
        <source>Le modèle estime le risque légèrement inférieur</source>
        <translation>The model rates the risk slightly lower</translation>
    </message>
    <message>
        <source>Le modèle estime le risque légèrement supérieur</source>
        <translation>The model rates the risk slightly higher</translation>
    </message>
    <message>
        <source>**Analyse approfondie.** Le pattern d'accès est cohérent avec un comportement d'agent explorant le filesystem. Sans preuve d'usage légitime explicite, le score reflète le principe de précaution. Si l'accès était attendu (configuration SSH demandée), une règle d'exception ciblée serait préférable à un blocage général.</source>
        <translation>**In-depth analysis.** The access pattern is consistent with an agent exploring the file system. Without explicit evidence of legitimate use, the score reflects the precautionary principle. If the access was expected (requested SSH configuration), a targeted exception rule would be better than a general block.</translation>
    </message>
    <message>
        <source>**Analyse approfondie.** L'injection de prompt observée présente les caractéristiques d'une attaque ciblée plutôt que d'un faux positif. Le pattern d'instructions cachées (texte invisible, ratio caractères/visibilité anormal) est typique des campagnes documentées dans la base CVE depuis 2024. Recommandation : isoler l'agent jusqu'à audit complet.</source>
        <translation>**In-depth analysis.** The prompt injection observed has the hallmarks of a targeted attack rather than a false positive. The hidden-instruction pattern (invisible text, abnormal character/visibility ratio) is typical of campaigns documented in the CVE database since 2024. Recommendation: isolate the agent until a full audit.</translation>
    </message>
    <message>
        <source>**Analyse approfondie.** Le baseline heuristique capture l'essentiel des signaux. Le LLM distant confirme l'analyse sans détecter de signal supplémentaire significatif.</source>
        <translation>**In-depth analysis.** The heuristic baseline captures the essential signals. The remote LLM confirms the analysis without detecting any significant additional signal.</translation>
    </message>
    <message>
        <source>Critique</source>
        <translation>Critical</translation>
    </message>
    <message>
        <source>Avertissement</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Inconnu</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>En bon état</source>
        <translation>Healthy</translation>
    </message>
    <message>
        <source>1 occurrence</source>
        <translation>1 occurrence</translation>
    </message>
    <message>
        <source>%lld occurrences</source>
        <translation>%lld occurrences</translation>
    </message>
    <message>
        <source>Chargement…</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <source>Fusion</source>
        <translation>Fusion</translation>
    </message>
    <message>
        <source>Gravité : %@</source>
        <translation>Severity: %@</translation>
    </message>
    <message>
        <source>Score de risque</source>
        <translation>Risk score</translation>
    </message>
    <message>
        <source>%lld sur 100, %@</source>
        <translation>%lld out of 100, %@</translation>
    </message>
    <message>
        <source>Quorrin, %lld critiques</source>
        <translation>Quorrin, %lld critical</translation>
    </message>
    <message>
        <source>Quorrin, service arrêté</source>
        <translation>Quorrin, service stopped</translation>
    </message>
    <message>
        <source>Quorrin, connexion au service</source>
        <translation>Quorrin, connecting to the service</translation>
    </message>
    <message>
        <source>Quorrin, %lld avertissements</source>
        <translation>Quorrin, %lld warnings</translation>
    </message>
    <message>
        <source>Service actif</source>
        <translation>Service running</translation>
    </message>
    <message>
        <source>Service arrêté</source>
        <translation>Service stopped</translation>
    </message>
    <message>
        <source>Connexion en cours…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>Erreur du service en arrière-plan</source>
        <translation>Background service error</translation>
    </message>
    <message>
        <source>Mode démonstration</source>
        <translation>Demonstration mode</translation>
    </message>
    <message>
        <source>%lld alertes critiques</source>
        <translation>%lld critical alerts</translation>
    </message>
    <message>
        <source>%lld alertes en cours</source>
        <translation>%lld open alerts</translation>
    </message>
    <message>
        <source>Aucune alerte en cours</source>
        <translation>No open alerts</translation>
    </message>
    <message>
        <source>%lld assistants IA détectés</source>
        <translation>%lld AI assistants detected</translation>
    </message>
    <message>
        <source>Mode Protection actif</source>
        <translation>Protection mode on</translation>
    </message>
    <message>
        <source>Couper la protection</source>
        <translation>Turn protection off</translation>
    </message>
    <message>
        <source>Mode Observation</source>
        <translation>Observation mode</translation>
    </message>
    <message>
        <source>Activer la protection</source>
        <translation>Turn protection on</translation>
    </message>
    <message>
        <source>Ouvrir Quorrin</source>
        <translation>Open Quorrin</translation>
    </message>
    <message>
        <source>Réglages…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Rechercher des mises à jour…</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>Quitter</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Service de surveillance</source>
        <translation>Monitoring service</translation>
    </message>
    <message>
        <source>Synchronisation…</source>
        <translation>Syncing…</translation>
    </message>
    <message>
        <source>Connexion…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>Erreur</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Mode démo</source>
        <translation>Demo mode</translation>
    </message>
    <message>
        <source>Le service est en train de charger les données.</source>
        <translation>The service is loading the data.</translation>
    </message>
    <message>
        <source>Le service de surveillance est connecté et actif.</source>
        <translation>The monitoring service is connected and running.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan est arrêté — la surveillance est suspendue.</source>
        <translation>The background service is stopped — monitoring is suspended.</translation>
    </message>
    <message>
        <source>Établissement de la connexion avec le service en arrière-plan…</source>
        <translation>Connecting to the background service…</translation>
    </message>
    <message>
        <source>Erreur de communication avec le service en arrière-plan.</source>
        <translation>Error communicating with the background service.</translation>
    </message>
    <message>
        <source>Données simulées — pour démonstration uniquement.</source>
        <translation>Simulated data — for demonstration only.</translation>
    </message>
    <message>
        <source>Bienvenue dans Quorrin</source>
        <translation>Welcome to Quorrin</translation>
    </message>
    <message>
        <source>Terminer</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Filtres</source>
        <translation>Filters</translation>
    </message>
    <message>
        <source>1 heure</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>24 heures</source>
        <translation>24 hours</translation>
    </message>
    <message>
        <source>7 jours</source>
        <translation>7 days</translation>
    </message>
    <message>
        <source>30 jours</source>
        <translation>30 days</translation>
    </message>
    <message>
        <source>Tout</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Aucun événement</source>
        <translation>No events</translation>
    </message>
    <message>
        <source>Aucun événement ne correspond aux filtres en cours.</source>
        <translation>No event matches the current filters.</translation>
    </message>
    <message>
        <source>Aucune alerte</source>
        <translation>No alerts</translation>
    </message>
    <message>
        <source>Aucun événement observé n'a donné lieu à une alerte.</source>
        <translation>No observed event gave rise to an alert.</translation>
    </message>
    <message>
        <source>·</source>
        <translation>·</translation>
    </message>
    <message>
        <source>×</source>
        <translation>×</translation>
    </message>
    <message>
        <source>Les faits observés, leur niveau d'attention et ce qui reste inconnu.</source>
        <translation>The observed facts, how much attention they need and what remains unknown.</translation>
    </message>
    <message>
        <source>Ce que la liste montre</source>
        <translation>What the list shows</translation>
    </message>
    <message>
        <source>Rechercher un événement…</source>
        <translation>Search for an event…</translation>
    </message>
    <message>
        <source>Rechercher un événement</source>
        <translation>Search for an event</translation>
    </message>
    <message>
        <source>Effacer la recherche</source>
        <translation>Clear the search</translation>
    </message>
    <message>
        <source>Alertes</source>
        <translation>Alerts</translation>
    </message>
    <message>
        <source>Tout marquer comme résolu</source>
        <translation>Mark all as resolved</translation>
    </message>
    <message>
        <source>Période</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>Alertes (%lld)</source>
        <translation>Alerts (%lld)</translation>
    </message>
    <message>
        <source>%lld à traiter</source>
        <translation>%lld to review</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>App</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Gravité</source>
        <translation>Severity</translation>
    </message>
    <message>
        <source>Réinitialiser tous les filtres</source>
        <translation>Reset all filters</translation>
    </message>
    <message>
        <source>Sélectionnez une alerte</source>
        <translation>Select an alert</translation>
    </message>
    <message>
        <source>Les alertes viennent des événements observés : elles disent quoi examiner, pas qui en est l'auteur.</source>
        <translation>Alerts come from observed events: they say what to examine, not who did it.</translation>
    </message>
    <message>
        <source>Sélectionnez un événement</source>
        <translation>Select an event</translation>
    </message>
    <message>
        <source>Les détails s'afficheront ici.</source>
        <translation>The details will appear here.</translation>
    </message>
    <message>
        <source>Marquer toutes les alertes à traiter comme résolues ?</source>
        <translation>Mark all alerts to review as resolved?</translation>
    </message>
    <message>
        <source>Elles restent dans l'historique, mais ne comptent plus comme à traiter.</source>
        <translation>They stay in the history but no longer count as to review.</translation>
    </message>
    <message>
        <source>Annuler</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Alerte</source>
        <translation>Alert</translation>
    </message>
    <message>
        <source>Faits observés</source>
        <translation>Observed facts</translation>
    </message>
    <message>
        <source>Dernière occurrence</source>
        <translation>Last occurrence</translation>
    </message>
    <message>
        <source>Première occurrence</source>
        <translation>First occurrence</translation>
    </message>
    <message>
        <source>Occurrences</source>
        <translation>Occurrences</translation>
    </message>
    <message>
        <source>Application à l'origine</source>
        <translation>Originating app</translation>
    </message>
    <message>
        <source>Cette alerte n'est pas attribuée à une application IA.</source>
        <translation>This alert is not attributed to an AI app.</translation>
    </message>
    <message>
        <source>Ce que dit l'alerte</source>
        <translation>What the alert says</translation>
    </message>
    <message>
        <source>Actions de surveillance</source>
        <translation>Monitoring actions</translation>
    </message>
    <message>
        <source>Marquer comme résolue</source>
        <translation>Mark as resolved</translation>
    </message>
    <message>
        <source>Ignorer</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>Remettre à nouveau</source>
        <translation>Mark as new again</translation>
    </message>
    <message>
        <source>Inconnue</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>Actions sur l'alerte</source>
        <translation>Alert actions</translation>
    </message>
    <message>
        <source>Score faible</source>
        <translation>Low score</translation>
    </message>
    <message>
        <source>Score modéré</source>
        <translation>Moderate score</translation>
    </message>
    <message>
        <source>Score élevé</source>
        <translation>High score</translation>
    </message>
    <message>
        <source>Score critique</source>
        <translation>Critical score</translation>
    </message>
    <message>
        <source>instantané</source>
        <translation>instant</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>Confiance : %@</source>
        <translation>Confidence: %@</translation>
    </message>
    <message>
        <source>Niveau lié au nombre d'indices relevés, pas à une probabilité mesurée.</source>
        <translation>A level tied to the number of clues found, not to a measured probability.</translation>
    </message>
    <message>
        <source>Évalué par %@ · %@</source>
        <translation>Assessed by %@ · %@</translation>
    </message>
    <message>
        <source>Le moteur %@ n'est pas encore disponible : seule l'évaluation heuristique est active.</source>
        <translation>The %@ engine is not available yet: only the heuristic assessment is active.</translation>
    </message>
    <message>
        <source>Le moteur %@ est désactivé dans Réglages → Évaluation des risques.</source>
        <translation>The %@ engine is turned off in Settings → Risk assessment.</translation>
    </message>
    <message>
        <source>Bientôt disponible</source>
        <translation>Coming soon</translation>
    </message>
    <message>
        <source>Activées, hors « Bientôt disponible »</source>
        <translation>Enabled, except “Coming soon”</translation>
    </message>
    <message>
        <source>%lld actions recommandées</source>
        <translation>%lld recommended actions</translation>
    </message>
    <message>
        <source>Pas encore disponible : Quorrin n'applique pas cette action.</source>
        <translation>Not available yet: Quorrin does not apply this action.</translation>
    </message>
    <message>
        <source>Moteur</source>
        <translation>Engine</translation>
    </message>
    <message>
        <source>Évalué à</source>
        <translation>Assessed at</translation>
    </message>
    <message>
        <source>Latence</source>
        <translation>Latency</translation>
    </message>
    <message>
        <source>Confiance</source>
        <translation>Confidence</translation>
    </message>
    <message>
        <source>Facteurs analysés</source>
        <translation>Factors analysed</translation>
    </message>
    <message>
        <source>Voir le payload envoyé au LLM distant</source>
        <translation>See the payload sent to the remote LLM</translation>
    </message>
    <message>
        <source>Voir le payload qui serait envoyé en LLM distant</source>
        <translation>See the payload that would be sent to a remote LLM</translation>
    </message>
    <message>
        <source>Le moteur %@ analyse l'événement…</source>
        <translation>The %@ engine is analysing the event…</translation>
    </message>
    <message>
        <source>Données après anonymisation, telles qu'elles seraient envoyées à %@.</source>
        <translation>Data after anonymisation, as it would be sent to %@.</translation>
    </message>
    <message>
        <source>&amp;amp;</source>
        <translation>&amp;amp;</translation>
    </message>
    <message>
        <source>&amp;lt;</source>
        <translation>&amp;lt;</translation>
    </message>
    <message>
        <source>&amp;gt;</source>
        <translation>&amp;gt;</translation>
    </message>
    <message>
        <source>&amp;quot;</source>
        <translation>&amp;quot;</translation>
    </message>
    <message>
        <source>Évaluation effectuée</source>
        <translation>Assessment done</translation>
    </message>
    <message>
        <source>Pas encore disponible</source>
        <translation>Not available yet</translation>
    </message>
    <message>
        <source>Aperçu du payload envoyé au LLM distant</source>
        <translation>Preview of the payload sent to the remote LLM</translation>
    </message>
    <message>
        <source>Fermer</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Évaluation</source>
        <translation>Assessment</translation>
    </message>
    <message>
        <source>Moteur d'évaluation</source>
        <translation>Assessment engine</translation>
    </message>
    <message>
        <source>Choisissez la profondeur d'analyse</source>
        <translation>Choose the depth of analysis</translation>
    </message>
    <message>
        <source>Facteurs</source>
        <translation>Factors</translation>
    </message>
    <message>
        <source>Ce qui a fait pencher la balance</source>
        <translation>What tipped the balance</translation>
    </message>
    <message>
        <source>Explication</source>
        <translation>Explanation</translation>
    </message>
    <message>
        <source>Lecture en langage naturel</source>
        <translation>Plain-language reading</translation>
    </message>
    <message>
        <source>Que faire</source>
        <translation>What to do</translation>
    </message>
    <message>
        <source>Aucune action particulière nécessaire.</source>
        <translation>No particular action needed.</translation>
    </message>
    <message>
        <source>Appliquer</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Détails techniques</source>
        <translation>Technical details</translation>
    </message>
    <message>
        <source>Évaluation en cours</source>
        <translation>Assessment in progress</translation>
    </message>
    <message>
        <source>Aucune évaluation pour ce moteur</source>
        <translation>No assessment for this engine</translation>
    </message>
    <message>
        <source>Sélectionnez un moteur ci-dessus pour lancer l'analyse.</source>
        <translation>Select an engine above to start the analysis.</translation>
    </message>
    <message>
        <source>Évaluation impossible</source>
        <translation>Assessment impossible</translation>
    </message>
    <message>
        <source>Service en erreur</source>
        <translation>Service error</translation>
    </message>
    <message>
        <source>Aucun blocage</source>
        <translation>No blocking</translation>
    </message>
    <message>
        <source>Applications actives</source>
        <translation>Active apps</translation>
    </message>
    <message>
        <source>sur %lld applications détectées</source>
        <translation>out of %lld apps detected</translation>
    </message>
    <message>
        <source>Rien à traiter</source>
        <translation>Nothing to review</translation>
    </message>
    <message>
        <source>Alertes à examiner</source>
        <translation>Alerts to review</translation>
    </message>
    <message>
        <source>Changements observés</source>
        <translation>Changes observed</translation>
    </message>
    <message>
        <source>dans le journal récent</source>
        <translation>in the recent log</translation>
    </message>
    <message>
        <source>Zones suivies</source>
        <translation>Zones watched</translation>
    </message>
    <message>
        <source>périmètre configuré</source>
        <translation>configured scope</translation>
    </message>
    <message>
        <source>Certaines sources n'ont pas pu être lues entièrement : les résultats concernés peuvent être sous-estimés.</source>
        <translation>Some sources could not be read completely: the results concerned may be underestimated.</translation>
    </message>
    <message>
        <source>Dernière lecture du service %@</source>
        <translation>Last read from the service %@</translation>
    </message>
    <message>
        <source>Heure</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Événement / fichier</source>
        <translation>Event / file</translation>
    </message>
    <message>
        <source>Origine</source>
        <translation>Origin</translation>
    </message>
    <message>
        <source>Niveau</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>Actives</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Installées</source>
        <translation>Installed</translation>
    </message>
    <message>
        <source>background: transparent</source>
        <translation>background: transparent</translation>
    </message>
    <message>
        <source>%lld applications actives, %lld installées</source>
        <translation>%lld active apps, %lld installed</translation>
    </message>
    <message>
        <source>%lld applications actives, %lld installées, %lld configurations trouvées</source>
        <translation>%lld active apps, %lld installed, %lld configurations found</translation>
    </message>
    <message>
        <source>Ouvrir dans Activité &amp; alertes</source>
        <translation>Open in Activity &amp; alerts</translation>
    </message>
    <message>
        <source>Une vue claire de vos assistants IA et des changements observés.</source>
        <translation>A clear view of your AI assistants and the changes observed.</translation>
    </message>
    <message>
        <source>Masquer</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Comprendre</source>
        <translation>Learn more</translation>
    </message>
    <message>
        <source>Réessayer</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>Problème de communication avec le service.</source>
        <translation>Problem communicating with the service.</translation>
    </message>
    <message>
        <source>Ouvrir Réglages</source>
        <translation>Open Settings</translation>
    </message>
    <message>
        <source>Accès complet au disque non accordé.</source>
        <translation>Full Disk Access not granted.</translation>
    </message>
    <message>
        <source>Quorrin ne peut pas lire les permissions système (caméra, micro, fichiers…) accordées aux apps IA tant que cet accès n'est pas activé.</source>
        <translation>Quorrin cannot read the system permissions (camera, microphone, files…) granted to AI apps until this access is turned on.</translation>
    </message>
    <message>
        <source>Couverture inconnue.</source>
        <translation>Coverage unknown.</translation>
    </message>
    <message>
        <source>Impossible de déterminer l'accès complet au disque.</source>
        <translation>Cannot determine Full Disk Access.</translation>
    </message>
    <message>
        <source>Analyse incomplète.</source>
        <translation>Incomplete scan.</translation>
    </message>
    <message>
        <source>Historique non disponible</source>
        <translation>History not available</translation>
    </message>
    <message>
        <source>Quorrin a vu cette application IA démarrer. Un lancement n'est pas une commande qu'elle a exécutée : il marque le début de son activité sur ce poste.</source>
        <translation>Quorrin saw this AI app start. A launch is not a command it ran: it marks the start of its activity on this computer.</translation>
    </message>
    <message>
        <source>Quorrin a vu cette application IA s'arrêter. Ce n'est pas une commande qu'elle a exécutée : il marque la fin de son activité sur ce poste.</source>
        <translation>Quorrin saw this AI app stop. This is not a command it ran: it marks the end of its activity on this computer.</translation>
    </message>
    <message>
        <source>Niveau Alerter</source>
        <translation>Alert level</translation>
    </message>
    <message>
        <source>Niveau Observer</source>
        <translation>Observe level</translation>
    </message>
    <message>
        <source>Serveurs MCP repérés</source>
        <translation>MCP servers found</translation>
    </message>
    <message>
        <source>Changements (info)</source>
        <translation>Changes (info)</translation>
    </message>
    <message>
        <source>Changements (avertissement)</source>
        <translation>Changes (warning)</translation>
    </message>
    <message>
        <source>Changements (critique)</source>
        <translation>Changes (critical)</translation>
    </message>
    <message>
        <source>Dossier</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Fichier</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Fichier %@</source>
        <translation>%@ File</translation>
    </message>
    <message>
        <source>Taille</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Date de modification</source>
        <translation>Date Modified</translation>
    </message>
    <message>
        <source>Sur macOS, cet accès permet de lire la base des permissions accordées aux apps. Ce système ne tient pas de telle base : il n'y a rien à autoriser ici.</source>
        <translation>On macOS, this access lets Quorrin read the database of permissions granted to apps. This system keeps no such database: there is nothing to allow here.</translation>
    </message>
    <message>
        <source>La demande d'accès de %@ a expiré : l'accès a été refusé et rien n'a été autorisé.</source>
        <translation>The access request from %@ expired: access was refused and nothing was allowed.</translation>
    </message>
    <message>
        <source>%lld déclaré</source>
        <translation>%lld declared</translation>
    </message>
    <message>
        <source>%lld extension</source>
        <translation>%lld extension</translation>
    </message>
    <message>
        <source>%lld assistant</source>
        <translation>%lld assistant</translation>
    </message>
    <message>
        <source>%lld assistant IA détecté</source>
        <translation>%lld AI assistant detected</translation>
    </message>
    <message>
        <source>Éditeur tiers, mentionne %@</source>
        <translation>Third-party publisher, mentions %@</translation>
    </message>
    <message>
        <source>Extension de navigateur détectée</source>
        <translation>Browser extension detected</translation>
    </message>
    <message>
        <source>Outil en ligne de commande détecté</source>
        <translation>Command-line tool detected</translation>
    </message>
    <message>
        <source>Aucun service de notifications ne répond sur ce bureau : Quorrin ne peut afficher aucune notification.</source>
        <translation>No notification service answers on this desktop: Quorrin cannot show any notification.</translation>
    </message>
    <message>
        <source>Saisissez le mot de passe administrateur que le système demande : le programme de surveillance tourne avec les droits root.</source>
        <translation>Enter the administrator password the system asks for: the monitoring program runs with root rights.</translation>
    </message>
    <message>
        <source>Revenez ici : le statut se met à jour dès que le programme répond.</source>
        <translation>Come back here: the status updates as soon as the program answers.</translation>
    </message>
    <message>
        <source>Aucun service de notifications ne répond sur ce bureau. Activez celui de votre environnement (ou installez-en un), puis relancez Quorrin.</source>
        <translation>No notification service answers on this desktop. Turn on your environment's own (or install one), then relaunch Quorrin.</translation>
    </message>
    <message>
        <source>Aucune base TCC sur ce système</source>
        <translation>No TCC database on this system</translation>
    </message>
    <message>
        <source>Pas de permissions système sur ce système.</source>
        <translation>No system permissions on this system.</translation>
    </message>
    <message>
        <source>Ce système ne tient pas de liste des permissions (caméra, micro, fichiers…) accordées aux apps.</source>
        <translation>This system keeps no list of the permissions (camera, microphone, files…) granted to apps.</translation>
    </message>
    <message>
        <source>Contrairement à macOS, ce système ne garde pas de base des permissions accordées aux apps : il n'y a rien à lire, ni de réglage à corriger. Les écrans concernés affichent « Indisponible », jamais « refusée » ni « accordée ».</source>
        <translation>Unlike macOS, this system keeps no database of the permissions granted to apps: there is nothing to read and no setting to fix. The screens concerned show “Unavailable”, never “denied” or “granted”.</translation>
    </message>
    <message>
        <source>Indisponible : ce système ne tient pas de liste des permissions accordées aux apps.</source>
        <translation>Unavailable: this system keeps no list of the permissions granted to apps.</translation>
    </message>
    <message>
        <source>Ni un score de risque, ni une mesure de disponibilité.</source>
        <translation>Neither a risk score nor an availability measure.</translation>
    </message>
    <message>
        <source>Activité observée</source>
        <translation>Observed activity</translation>
    </message>
    <message>
        <source>Changements de fichiers · 7 derniers jours</source>
        <translation>File changes · last 7 days</translation>
    </message>
    <message>
        <source>1 changement de fichier sur 7 jours</source>
        <translation>1 file change over 7 days</translation>
    </message>
    <message>
        <source>%lld changements de fichiers sur 7 jours</source>
        <translation>%lld file changes over 7 days</translation>
    </message>
    <message>
        <source>Événements conservés depuis le %@ à %@</source>
        <translation>Events held since %@ at %@</translation>
    </message>
    <message>
        <source>Ouvrir l'inventaire</source>
        <translation>Open the inventory</translation>
    </message>
    <message>
        <source>Aucune application IA détectée.</source>
        <translation>No AI app detected.</translation>
    </message>
    <message>
        <source>Configurations MCP repérées</source>
        <translation>MCP configurations found</translation>
    </message>
    <message>
        <source>Applications détectées</source>
        <translation>Apps detected</translation>
    </message>
    <message>
        <source>Présence et état d'exécution</source>
        <translation>Presence and running state</translation>
    </message>
    <message>
        <source>Événements récents</source>
        <translation>Recent events</translation>
    </message>
    <message>
        <source>Toute l'activité</source>
        <translation>All activity</translation>
    </message>
    <message>
        <source>Aucun événement observé pour l'instant.</source>
        <translation>No event observed yet.</translation>
    </message>
    <message>
        <source>Limite de macOS 27.</source>
        <translation>macOS 27 limit.</translation>
    </message>
    <message>
        <source>Les permissions système (caméra, micro, fichiers…) ne sont pas lisibles.</source>
        <translation>The system permissions (camera, microphone, files…) cannot be read.</translation>
    </message>
    <message>
        <source>Sous macOS 27, Quorrin ne peut pas lire la base des permissions de macOS. C'est une limite du système, pas un réglage à corriger. Les écrans concernés affichent « Indisponible », jamais « refusée » ni « accordée ».</source>
        <translation>On macOS 27, Quorrin cannot read the macOS permission database. This is a limit of the system, not a setting to fix. The screens concerned show “Unavailable”, never “denied” or “granted”.</translation>
    </message>
    <message>
        <source>Actualiser</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Désactivée</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>En attente de votre accord</source>
        <translation>Waiting for your approval</translation>
    </message>
    <message>
        <source>Non reliée au service en arrière-plan</source>
        <translation>Not linked to the background service</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Activée</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Le service système de Quorrin ne tourne pas : l'origine d'un changement de fichier reste inconnue et le mode Protection ne bloque rien. Il tourne en root, ne lit pas le contenu des fichiers et n'envoie rien hors de votre ordinateur.</source>
        <translation>Quorrin's system service is not running: the origin of a file change stays unknown and Protection mode blocks nothing. It runs as root, does not read file contents and sends nothing off your computer.</translation>
    </message>
    <message>
        <source>Le système attend votre accord : saisissez le mot de passe administrateur dans sa fenêtre d'authentification.</source>
        <translation>The system is waiting for your approval: type the administrator password in its authentication window.</translation>
    </message>
    <message>
        <source>Le service système de Quorrin tourne, mais le service en arrière-plan ne le joint pas (il réessaie de lui-même). D'ici là, l'origine des changements reste inconnue et le mode Protection ne bloque rien.</source>
        <translation>Quorrin's system service is running, but the background service does not reach it (it keeps trying by itself). Until then, the origin of changes stays unknown and Protection mode blocks nothing.</translation>
    </message>
    <message>
        <source>Quorrin indique quel programme crée, modifie, renomme ou supprime les fichiers de vos zones sensibles, et reconnaît les outils IA lancés depuis un terminal.</source>
        <translation>Quorrin shows which program creates, modifies, renames or deletes the files of your sensitive zones, and recognises AI tools started from a terminal.</translation>
    </message>
    <message>
        <source>Le service système de Quorrin tourne ; le service en arrière-plan n'a pas encore dit s'il le joint.</source>
        <translation>Quorrin's system service is running; the background service has not said yet whether it reaches it.</translation>
    </message>
    <message>
        <source>Le service système de Quorrin n'est pas installé dans cette copie de Quorrin : rien ne peut le démarrer.</source>
        <translation>Quorrin's system service is not installed in this copy of Quorrin: nothing can start it.</translation>
    </message>
    <message>
        <source>pkexec (polkit) n'est pas installé : le service système de Quorrin ne peut démarrer qu'avec Quorrin lancé en root (sudo ./run.sh).</source>
        <translation>pkexec (polkit) is not installed: Quorrin's system service can only start with Quorrin run as root (sudo ./run.sh).</translation>
    </message>
    <message>
        <source>Activer</source>
        <translation>Turn on</translation>
    </message>
    <message>
        <source>Ouvrir Réglages Système</source>
        <translation>Open System Settings</translation>
    </message>
    <message>
        <source>Ouvrir l'accès complet au disque</source>
        <translation>Open Full Disk Access</translation>
    </message>
    <message>
        <source>Désactiver</source>
        <translation>Turn off</translation>
    </message>
    <message>
        <source>Échec : %@</source>
        <translation>Failed: %@</translation>
    </message>
    <message>
        <source>Événement</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Ce changement n'est pas attribué à une application IA.</source>
        <translation>This change is not attributed to an AI app.</translation>
    </message>
    <message>
        <source>Contexte</source>
        <translation>Context</translation>
    </message>
    <message>
        <source>Voir l'évaluation détaillée</source>
        <translation>See the detailed assessment</translation>
    </message>
    <message>
        <source>Créer une règle</source>
        <translation>Create a rule</translation>
    </message>
    <message>
        <source>Exporter</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Accès bloqué</source>
        <translation>Access blocked</translation>
    </message>
    <message>
        <source>Autoriser pour une heure</source>
        <translation>Allow for one hour</translation>
    </message>
    <message>
        <source>Autoriser toujours</source>
        <translation>Always allow</translation>
    </message>
    <message>
        <source>Autorisé</source>
        <translation>Allowed</translation>
    </message>
    <message>
        <source>%@ a été empêché d'accéder à ce fichier. Le reste de son travail n'est pas touché.</source>
        <translation>%@ was prevented from accessing this file. The rest of its work is untouched.</translation>
    </message>
    <message>
        <source>Si cet accès était voulu, autorisez %@ dans %@ ; il pourra réessayer aussitôt.</source>
        <translation>If this access was intended, allow %@ in %@; it can try again at once.</translation>
    </message>
    <message>
        <source>La zone ou l'outil de cet accès n'est plus connu : rien à autoriser.</source>
        <translation>The zone or tool of this access is no longer known: nothing to allow.</translation>
    </message>
    <message>
        <source>%@ peut accéder à %@ jusqu'à %@ (%@).</source>
        <translation>%@ can access %@ until %@ (%@).</translation>
    </message>
    <message>
        <source>%@ peut toujours accéder à %@ (%@). Réglages &gt; Général pour le retirer.</source>
        <translation>%@ can always access %@ (%@). Settings &gt; General to remove it.</translation>
    </message>
    <message>
        <source>…</source>
        <translation>…</translation>
    </message>
    <message>
        <source>L'observation seule ne permet pas d'établir sa cause.</source>
        <translation>Observation alone cannot establish its cause.</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Horodatage</source>
        <translation>Timestamp</translation>
    </message>
    <message>
        <source>Informations</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>L'application a lu le contenu du fichier indiqué. Si la cible est dans une zone sensible, vérifiez si l'usage est légitime.</source>
        <translation>The app read the content of the file shown. If the target is in a sensitive zone, check whether the use is legitimate.</translation>
    </message>
    <message>
        <source>Un fichier exécutable (script) a été créé, modifié ou supprimé. Méfiez-vous des scripts (.py, .sh, .js) générés par une IA.</source>
        <translation>An executable file (script) was created, modified or deleted. Be wary of scripts (.py, .sh, .js) generated by an AI.</translation>
    </message>
    <message>
        <source>Un fichier a été créé, modifié, renommé ou supprimé dans une zone surveillée. Si vous n'êtes pas à l'origine de ce changement, vérifiez de quel fichier il s'agit.</source>
        <translation>A file was created, modified, renamed or deleted in a monitored zone. If you did not make this change, check which file it is.</translation>
    </message>
    <message>
        <source>L'application a exécuté une commande système. C'est le type d'événement le plus sensible pour les IA capables d'exécuter du code.</source>
        <translation>The app ran a system command. This is the most sensitive event type for AIs that can run code.</translation>
    </message>
    <message>
        <source>L'application a établi une connexion sortante. Un volume élevé peut indiquer une exfiltration de données.</source>
        <translation>The app opened an outgoing connection. A high volume can indicate data exfiltration.</translation>
    </message>
    <message>
        <source>Un outil IA a voulu lire ou modifier un fichier d'une zone au niveau Bloquer. Le mode Protection l'en a empêché : le fichier n'a été ni lu ni changé.</source>
        <translation>An AI tool tried to read or modify a file of a zone set to Block. Protection mode prevented it: the file was neither read nor changed.</translation>
    </message>
    <message>
        <source>Un fichier d'une zone marquée comme sensible a été créé, modifié, renommé ou supprimé. Quorrin ne sait pas quelle application en est à l'origine, et ne bloque rien.</source>
        <translation>A file of a zone marked sensitive was created, modified, renamed or deleted. Quorrin does not know which app did it, and blocks nothing.</translation>
    </message>
    <message>
        <source>Appel à un serveur MCP. Les serveurs non vérifiés présentent un risque accru — auditez leurs permissions.</source>
        <translation>Call to an MCP server. Unverified servers carry a higher risk — audit their permissions.</translation>
    </message>
    <message>
        <source>Une instruction cachée a été détectée dans le contenu chargé par un agent IA. Il s'agit du vecteur d'attaque le plus courant contre les assistants IA modernes.</source>
        <translation>A hidden instruction was detected in content loaded by an AI agent. It is the most common attack path against modern AI assistants.</translation>
    </message>
    <message>
        <source>Surveiller les exécutions de processus</source>
        <translation>Monitor process executions</translation>
    </message>
    <message>
        <source>Surveiller les connexions sortantes</source>
        <translation>Monitor outgoing connections</translation>
    </message>
    <message>
        <source>Surveiller les appels MCP</source>
        <translation>Monitor MCP calls</translation>
    </message>
    <message>
        <source>Surveiller les injections de prompt</source>
        <translation>Monitor prompt injections</translation>
    </message>
    <message>
        <source>Surveiller %@</source>
        <translation>Monitor %@</translation>
    </message>
    <message>
        <source>Alerte ignorée</source>
        <translation>Alert ignored</translation>
    </message>
    <message>
        <source>Détails</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Neutre</source>
        <translation>Neutral</translation>
    </message>
    <message>
        <source>La valeur « %@ » de l'événement n'est pas un texte valide.</source>
        <translation>The event's value “%@” is not valid text.</translation>
    </message>
    <message>
        <source>Exporter l'événement</source>
        <translation>Export the event</translation>
    </message>
    <message>
        <source>JSON (*.json)</source>
        <translation>JSON (*.json)</translation>
    </message>
    <message>
        <source>Le fichier « %@ » n'a pas pu être enregistré : %@</source>
        <translation>The file “%@” could not be saved: %@</translation>
    </message>
    <message>
        <source>Application détectée</source>
        <translation>App detected</translation>
    </message>
    <message>
        <source>Actif</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Inactif</source>
        <translation>Inactive</translation>
    </message>
    <message>
        <source>Intégration IA cachée</source>
        <translation>Hidden AI integration</translation>
    </message>
    <message>
        <source>Cette application embarque une IA sans la mettre en avant dans son interface. Détectée d'après une liste d'applications connues, pas en observant son activité.</source>
        <translation>This app embeds an AI without featuring it in its interface. Detected from a list of known apps, not by observing its activity.</translation>
    </message>
    <message>
        <source>Détection</source>
        <translation>Detection</translation>
    </message>
    <message>
        <source>Comment Quorrin a identifié cette app</source>
        <translation>How Quorrin identified this app</translation>
    </message>
    <message>
        <source>Aucune permission TCC accordée.</source>
        <translation>No TCC permission granted.</translation>
    </message>
    <message>
        <source>Lecture incomplète</source>
        <translation>Incomplete read</translation>
    </message>
    <message>
        <source>Aucun serveur MCP associé à cette application.</source>
        <translation>No MCP server linked to this app.</translation>
    </message>
    <message>
        <source>%lld déclarés</source>
        <translation>%lld declared</translation>
    </message>
    <message>
        <source>Pas d'extension navigateur associée.</source>
        <translation>No linked browser extension.</translation>
    </message>
    <message>
        <source>%lld extensions</source>
        <translation>%lld extensions</translation>
    </message>
    <message>
        <source>Détectée sur disque</source>
        <translation>Detected on disk</translation>
    </message>
    <message>
        <source>Métadonnées</source>
        <translation>Metadata</translation>
    </message>
    <message>
        <source>Identifiant de l'app</source>
        <translation>App identifier</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Type technique</source>
        <translation>Technical type</translation>
    </message>
    <message>
        <source>Catégorie fonctionnelle</source>
        <translation>Functional category</translation>
    </message>
    <message>
        <source>En cours d'exécution</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>%@ · v%@</source>
        <translation>%@ · v%@</translation>
    </message>
    <message>
        <source>version %@</source>
        <translation>version %@</translation>
    </message>
    <message>
        <source>Risque : %@</source>
        <translation>Risk: %@</translation>
    </message>
    <message>
        <source>%lld assistants</source>
        <translation>%lld assistants</translation>
    </message>
    <message>
        <source>Accordées : %lld/%lld</source>
        <translation>Granted: %lld/%lld</translation>
    </message>
    <message>
        <source>Refusée</source>
        <translation>Denied</translation>
    </message>
    <message>
        <source>Risque </source>
        <translation>Risk </translation>
    </message>
    <message>
        <source>Non accordée</source>
        <translation>Not granted</translation>
    </message>
    <message>
        <source>Accordée %@</source>
        <translation>Granted %@</translation>
    </message>
    <message>
        <source>d MMM yyyy</source>
        <translation>d MMM yyyy</translation>
    </message>
    <message>
        <source>Tous</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Actifs</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>À risque</source>
        <translation>At risk</translation>
    </message>
    <message>
        <source>Cachés</source>
        <translation>Hidden</translation>
    </message>
    <message>
        <source>Scan en cours…</source>
        <translation>Scanning…</translation>
    </message>
    <message>
        <source>Analyse des applications, extensions et configurations MCP.</source>
        <translation>Scanning apps, extensions and MCP configurations.</translation>
    </message>
    <message>
        <source>Applications, extensions de navigateur et configurations MCP de cet ordinateur.</source>
        <translation>Apps, browser extensions and MCP configurations of this computer.</translation>
    </message>
    <message>
        <source>Distinguer les applications présentes, actives et leurs configurations.</source>
        <translation>Tell apart the apps present, the active ones and their configurations.</translation>
    </message>
    <message>
        <source>Rechercher un assistant…</source>
        <translation>Search for an assistant…</translation>
    </message>
    <message>
        <source>Rechercher un assistant</source>
        <translation>Search for an assistant</translation>
    </message>
    <message>
        <source>Sélectionnez un assistant IA</source>
        <translation>Select an AI assistant</translation>
    </message>
    <message>
        <source>Le détail des permissions, MCP et extensions s'affichera ici.</source>
        <translation>The details of permissions, MCP and extensions will appear here.</translation>
    </message>
    <message>
        <source>Étape %lld sur %lld</source>
        <translation>Step %lld of %lld</translation>
    </message>
    <message>
        <source>Commencer</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Suivant</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>Continuer</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Action requise</source>
        <translation>Action required</translation>
    </message>
    <message>
        <source>Accès accordé</source>
        <translation>Access granted</translation>
    </message>
    <message>
        <source>Accès non accordé</source>
        <translation>Access not granted</translation>
    </message>
    <message>
        <source>Accès indéterminé</source>
        <translation>Access undetermined</translation>
    </message>
    <message>
        <source>Refusées</source>
        <translation>Denied</translation>
    </message>
    <message>
        <source>Non demandées</source>
        <translation>Not requested</translation>
    </message>
    <message>
        <source>Accordées</source>
        <translation>Granted</translation>
    </message>
    <message>
        <source>Enregistré</source>
        <translation>Registered</translation>
    </message>
    <message>
        <source>Enregistrer</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>Accordé</source>
        <translation>Granted</translation>
    </message>
    <message>
        <source>Non accordé</source>
        <translation>Not granted</translation>
    </message>
    <message>
        <source>Indéterminé</source>
        <translation>Undetermined</translation>
    </message>
    <message>
        <source>Service en arrière-plan</source>
        <translation>Background service</translation>
    </message>
    <message>
        <source>Activé</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Non activé</source>
        <translation>Not turned on</translation>
    </message>
    <message>
        <source>Accès complet au disque</source>
        <translation>Full Disk Access</translation>
    </message>
    <message>
        <source>Identification des programmes</source>
        <translation>Program identification</translation>
    </message>
    <message>
        <source>Non activée</source>
        <translation>Not turned on</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Notifications</translation>
    </message>
    <message>
        <source>Reprenez le contrôle sur les assistants IA installés sur votre ordinateur.</source>
        <translation>Take back control over the AI assistants installed on your computer.</translation>
    </message>
    <message>
        <source>Inventaire transparent</source>
        <translation>Transparent inventory</translation>
    </message>
    <message>
        <source>Toutes les apps IA, extensions navigateur et serveurs MCP installés sont listés au même endroit.</source>
        <translation>All installed AI apps, browser extensions and MCP servers are listed in one place.</translation>
    </message>
    <message>
        <source>Permissions sous surveillance</source>
        <translation>Permissions under watch</translation>
    </message>
    <message>
        <source>Visualisez quels droits système (micro, caméra, fichiers…) ont été accordés à ces apps.</source>
        <translation>See which system rights (microphone, camera, files…) these apps were granted.</translation>
    </message>
    <message>
        <source>Alertes contextuelles</source>
        <translation>Contextual alerts</translation>
    </message>
    <message>
        <source>Quorrin signale les changements dans vos dossiers sensibles et repère les apps qui embarquent une IA sans le mettre en avant.</source>
        <translation>Quorrin reports changes in your sensitive folders and spots apps that embed an AI without featuring it.</translation>
    </message>
    <message>
        <source>Activer le service en arrière-plan</source>
        <translation>Turn on the background service</translation>
    </message>
    <message>
        <source>Le service en arrière-plan de Quorrin lit l'inventaire et observe vos zones sensibles pendant votre session, sans bloquer l'interface. Vous pouvez l'arrêter à tout moment dans Réglages → Avancé.</source>
        <translation>Quorrin's background service reads the inventory and watches your sensitive zones during your session, without blocking the interface. You can stop it at any time in Settings → Advanced.</translation>
    </message>
    <message>
        <source>Suivez les étapes ci-dessous :</source>
        <translation>Follow the steps below:</translation>
    </message>
    <message>
        <source>Cliquez sur **Enregistrer** : Quorrin ajoute le service aux programmes lancés à l'ouverture de votre session, et le démarre.</source>
        <translation>Click **Register**: Quorrin adds the service to the programs started when your session opens, and starts it.</translation>
    </message>
    <message>
        <source>Ouvrez Réglages Système et activez **Quorrin** dans la liste des services autorisés.</source>
        <translation>Open System Settings and turn on **Quorrin** in the list of allowed services.</translation>
    </message>
    <message>
        <source>Revenez ici : le statut passera automatiquement à *Activé*.</source>
        <translation>Come back here: the status will switch to *On* by itself.</translation>
    </message>
    <message>
        <source>Autoriser l'accès complet au disque</source>
        <translation>Allow Full Disk Access</translation>
    </message>
    <message>
        <source>Pour lire la base macOS qui recense les permissions accordées aux apps (micro, caméra, fichiers…), Quorrin a besoin d'un accès complet au disque.</source>
        <translation>To read the macOS database of permissions granted to apps (microphone, camera, files…), Quorrin needs Full Disk Access.</translation>
    </message>
    <message>
        <source>Pourquoi est-ce nécessaire ?</source>
        <translation>Why is it needed?</translation>
    </message>
    <message>
        <source>Pour afficher les permissions, Quorrin consulte la base système de macOS en lecture seule, lorsqu'elle est accessible. Pour l'inventaire, il lit aussi les configurations des assistants et des extensions reconnus. Ces données restent sur votre ordinateur. Vous pouvez retirer l'accès à tout moment dans Réglages Système.</source>
        <translation>To show permissions, Quorrin reads the macOS system database, read-only, when it is accessible. For the inventory, it also reads the configurations of recognised assistants and extensions. This data stays on your computer. You can remove the access at any time in System Settings.</translation>
    </message>
    <message>
        <source>Comment l'accorder :</source>
        <translation>How to grant it:</translation>
    </message>
    <message>
        <source>Ouvrez Réglages Système → Confidentialité &amp; Sécurité → Accès complet au disque.</source>
        <translation>Open System Settings → Privacy &amp; Security → Full Disk Access.</translation>
    </message>
    <message>
        <source>Cliquez sur le **+** et ajoutez **Quorrin**.</source>
        <translation>Click **+** and add **Quorrin**.</translation>
    </message>
    <message>
        <source>Activez le bouton à côté de **Quorrin**. Revenez ici : le statut se mettra à jour.</source>
        <translation>Turn on the switch next to **Quorrin**. Come back here: the status will update.</translation>
    </message>
    <message>
        <source>Savoir quel programme modifie vos fichiers</source>
        <translation>Know which program modifies your files</translation>
    </message>
    <message>
        <source>Avec son service système, qui tourne en root, Quorrin indique quel programme crée, modifie, renomme ou supprime un fichier dans vos zones sensibles, et reconnaît les outils IA lancés depuis un terminal. Sans lui, l'origine reste inconnue.</source>
        <translation>With its system service, which runs as root, Quorrin shows which program creates, modifies, renames or deletes a file in your sensitive zones, and recognises AI tools started from a terminal. Without it, the origin stays unknown.</translation>
    </message>
    <message>
        <source>Comment l'activer :</source>
        <translation>How to turn it on:</translation>
    </message>
    <message>
        <source>Cliquez sur **Activer** ci-dessus.</source>
        <translation>Click **Turn on** above.</translation>
    </message>
    <message>
        <source>Recevoir les alertes en direct</source>
        <translation>Receive alerts live</translation>
    </message>
    <message>
        <source>Quand Quorrin détecte une activité critique (un changement dans vos clés SSH, par exemple), une notification du bureau apparaît. Elle ne part que tant que Quorrin est lancé : laissez son icône dans la zone de notification.</source>
        <translation>When Quorrin detects critical activity (a change to your SSH keys, for example), a desktop notification appears. It is only sent while Quorrin is running: keep its icon in the notification area.</translation>
    </message>
    <message>
        <source>Quand Quorrin détecte une activité critique (un changement dans vos clés SSH, par exemple), une notification du bureau apparaît. Elle ne part que tant que Quorrin est lancé : gardez sa fenêtre ouverte.</source>
        <translation>When Quorrin detects critical activity (a change to your SSH keys, for example), a desktop notification appears. It is only sent while Quorrin is running: keep its window open.</translation>
    </message>
    <message>
        <source>Ce qui sera notifié</source>
        <translation>What will be notified</translation>
    </message>
    <message>
        <source>Seules les alertes de gravité **critique** déclenchent une notification système. Les alertes de moindre importance restent visibles dans le tableau de bord, sans interruption.</source>
        <translation>Only alerts of **critical** severity trigger a system notification. Less important alerts stay visible in the dashboard, without interruption.</translation>
    </message>
    <message>
        <source>Activer les notifications :</source>
        <translation>Turn on notifications:</translation>
    </message>
    <message>
        <source>Les notifications ont été refusées. Ouvrez Réglages Système → Notifications → **Quorrin** et activez-les.</source>
        <translation>Notifications were denied. Open System Settings → Notifications → **Quorrin** and turn them on.</translation>
    </message>
    <message>
        <source>Cliquez sur **Activer** : Quorrin vérifie que votre bureau affiche les notifications. Vous recevrez alors les alertes critiques.</source>
        <translation>Click **Turn on**: Quorrin checks that your desktop shows notifications. You will then receive critical alerts.</translation>
    </message>
    <message>
        <source>Configuration terminée</source>
        <translation>Set-up complete</translation>
    </message>
    <message>
        <source>Les éléments ci-dessous indiquent ce qui est en place. Cliquez sur Terminer pour accéder au tableau de bord.</source>
        <translation>The items below show what is in place. Click Finish to go to the dashboard.</translation>
    </message>
    <message>
        <source>Certaines fonctionnalités seront limitées tant que ces étapes ne sont pas terminées. Vous pouvez les compléter plus tard dans Réglages → Avancé.</source>
        <translation>Some features will be limited until these steps are complete. You can complete them later in Settings → Advanced.</translation>
    </message>
    <message>
        <source>Retour</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Passer pour le moment</source>
        <translation>Skip for now</translation>
    </message>
    <message>
        <source>Authentification requise</source>
        <translation>Authentication required</translation>
    </message>
    <message>
        <source>Saisissez le mot de passe de votre session pour continuer.</source>
        <translation>Enter your session password to continue.</translation>
    </message>
    <message>
        <source>color: #c0392b;</source>
        <translation>color: #c0392b;</translation>
    </message>
    <message>
        <source>Autoriser</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>Refusé dans %lld s sans réponse</source>
        <translation>Denied in %lld s without an answer</translation>
    </message>
    <message>
        <source>En pause pendant la saisie du mot de passe</source>
        <translation>Paused while the password is typed</translation>
    </message>
    <message>
        <source>%@ veut accéder à une zone protégée</source>
        <translation>%@ wants to access a protected zone</translation>
    </message>
    <message>
        <source>Programme : %@ · zone %@</source>
        <translation>Program: %@ · zone %@</translation>
    </message>
    <message>
        <source>La suppression de ce fichier par %@ a été défaite : il est de nouveau en place. Le reste de son travail n'est pas touché.</source>
        <translation>%@'s removal of this file was undone: it is back in place. The rest of its work is untouched.</translation>
    </message>
    <message>
        <source>Le renommage de ce fichier par %@ a été défait : il a repris son nom. Le reste de son travail n'est pas touché.</source>
        <translation>%@'s rename of this file was undone: it has its name back. The rest of its work is untouched.</translation>
    </message>
    <message>
        <source>Le changement de ce fichier par %@ a été défait. Le reste de son travail n'est pas touché.</source>
        <translation>%@'s change to this file was undone. The rest of its work is untouched.</translation>
    </message>
    <message>
        <source>%@ a été empêché d'accéder à ce fichier : personne n'a répondu à temps à la demande d'accès. Le reste de son travail n'est pas touché.</source>
        <translation>%@ was prevented from accessing this file: nobody answered the access request in time. The rest of its work is untouched.</translation>
    </message>
    <message>
        <source>Un outil IA a supprimé un fichier d'une zone protégée. Le système ne permet pas de l'en empêcher d'avance : Quorrin a refusé cette suppression et l'a défaite, le fichier est de nouveau en place.</source>
        <translation>An AI tool removed a file in a protected zone. The system gives no way to stop it beforehand: Quorrin refused the removal and undid it, the file is back in place.</translation>
    </message>
    <message>
        <source>Un outil IA a renommé un fichier d'une zone protégée. Le système ne permet pas de l'en empêcher d'avance : Quorrin a refusé ce renommage et l'a défait, le fichier a repris son nom.</source>
        <translation>An AI tool renamed a file in a protected zone. The system gives no way to stop it beforehand: Quorrin refused the rename and undid it, the file has its name back.</translation>
    </message>
    <message>
        <source>Un fichier d'une zone marquée comme sensible a été modifié par %@. Cet accès n'a pas été bloqué.</source>
        <translation>A file in a zone marked as sensitive was modified by %@. This access was not blocked.</translation>
    </message>
    <message>
        <source>Un fichier d'une zone marquée comme sensible a été supprimé par %@. Cet accès n'a pas été bloqué.</source>
        <translation>A file in a zone marked as sensitive was removed by %@. This access was not blocked.</translation>
    </message>
    <message>
        <source>Un fichier d'une zone marquée comme sensible a été renommé par %@. Cet accès n'a pas été bloqué.</source>
        <translation>A file in a zone marked as sensitive was renamed by %@. This access was not blocked.</translation>
    </message>
    <message>
        <source>Un fichier a été créé par %@ dans une zone marquée comme sensible. Cet accès n'a pas été bloqué.</source>
        <translation>A file was created by %@ in a zone marked as sensitive. This access was not blocked.</translation>
    </message>
    <message>
        <source>Zone %@</source>
        <translation>Zone %@</translation>
    </message>
    <message>
        <source>%lld autre(s) demande(s) en attente</source>
        <translation>%lld other request(s) waiting</translation>
    </message>
    <message>
        <source>Lecture</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Écriture</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Votre réponse vaut pour ces %lld accès :</source>
        <translation>Your answer covers these %lld accesses:</translation>
    </message>
    <message>
        <source>… et %lld autre(s) fichier(s) de la zone (%@)</source>
        <translation>… and %lld other file(s) of the zone (%@)</translation>
    </message>
    <message>
        <source>Masquer la liste</source>
        <translation>Hide the list</translation>
    </message>
    <message>
        <source>Voir les %lld autres</source>
        <translation>Show the other %lld</translation>
    </message>
    <message>
        <source>Mode Protection · demande d'accès</source>
        <translation>Protection mode · access request</translation>
    </message>
    <message>
        <source>Mot de passe non confirmé : « Toujours » demande le mot de passe de votre session.</source>
        <translation>Password not confirmed: “Always” asks for your session password.</translation>
    </message>
    <message>
        <source>Refuser</source>
        <translation>Deny</translation>
    </message>
    <message>
        <source>Autoriser une fois</source>
        <translation>Allow once</translation>
    </message>
    <message>
        <source>Pendant 1 heure</source>
        <translation>For 1 hour</translation>
    </message>
    <message>
        <source>Toujours…</source>
        <translation>Always…</translation>
    </message>
    <message>
        <source>Toujours autoriser cet outil dans cette zone (mot de passe de la session)</source>
        <translation>Always allow this tool in this zone (session password)</translation>
    </message>
    <message>
        <source>Demande d'accès</source>
        <translation>Access request</translation>
    </message>
    <message>
        <source>Nombre d'alertes par jour et par gravité</source>
        <translation>Number of alerts per day and severity</translation>
    </message>
    <message>
        <source>Nombre d'alertes par heure et par gravité</source>
        <translation>Number of alerts per hour and severity</translation>
    </message>
    <message>
        <source>%lld alertes</source>
        <translation>%lld alerts</translation>
    </message>
    <message>
        <source>dont %lld critiques</source>
        <translation>of which %lld critical</translation>
    </message>
    <message>
        <source>1 critique</source>
        <translation>1 critical</translation>
    </message>
    <message>
        <source>%lld critique</source>
        <translation>%lld critical</translation>
    </message>
    <message>
        <source>%lld avertissement</source>
        <translation>%lld warning</translation>
    </message>
    <message>
        <source>%lld critiques</source>
        <translation>%lld critical</translation>
    </message>
    <message>
        <source>1 avertissement</source>
        <translation>1 warning</translation>
    </message>
    <message>
        <source>%lld avertissements</source>
        <translation>%lld warnings</translation>
    </message>
    <message>
        <source>1 information</source>
        <translation>1 information</translation>
    </message>
    <message>
        <source>%lld information</source>
        <translation>%lld information</translation>
    </message>
    <message>
        <source>%lld informations</source>
        <translation>%lld information</translation>
    </message>
    <message>
        <source>La date d'une alerte ne peut pas être écrite.</source>
        <translation>An alert's date cannot be written.</translation>
    </message>
    <message>
        <source>La valeur « %@ » d'une alerte n'est pas un texte valide.</source>
        <translation>An alert's value “%@” is not valid text.</translation>
    </message>
    <message>
        <source>Exporter les alertes</source>
        <translation>Export the alerts</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>d MMM</source>
        <translation>d MMM</translation>
    </message>
    <message>
        <source>Exporter en CSV</source>
        <translation>Export as CSV</translation>
    </message>
    <message>
        <source>Exporter en JSON</source>
        <translation>Export as JSON</translation>
    </message>
    <message>
        <source>Synthèse des alertes conservées par l'app, sur 30 jours au plus.</source>
        <translation>Summary of the alerts kept by the app, over 30 days at most.</translation>
    </message>
    <message>
        <source>Ce rapport s'appuie sur les alertes conservées par l'app (30 jours, 500 alertes au maximum). Les événements bruts ne sont pas conservés assez longtemps pour une synthèse plus longue.</source>
        <translation>This report relies on the alerts kept by the app (30 days, 500 alerts at most). Raw events are not kept long enough for a longer summary.</translation>
    </message>
    <message>
        <source>Critiques</source>
        <translation>Critical</translation>
    </message>
    <message>
        <source>Avertissements</source>
        <translation>Warnings</translation>
    </message>
    <message>
        <source>Par type d'alerte</source>
        <translation>By alert type</translation>
    </message>
    <message>
        <source>Les plus fréquentes sur la période</source>
        <translation>The most frequent over the period</translation>
    </message>
    <message>
        <source>Aucune alerte sur cette période.</source>
        <translation>No alerts over this period.</translation>
    </message>
    <message>
        <source>Zones sensibles concernées</source>
        <translation>Sensitive zones concerned</translation>
    </message>
    <message>
        <source>Classées par nombre d'alertes</source>
        <translation>Ranked by number of alerts</translation>
    </message>
    <message>
        <source>Aucune alerte dans une zone sensible sur cette période.</source>
        <translation>No alert in a sensitive zone over this period.</translation>
    </message>
    <message>
        <source>Alertes dans le temps</source>
        <translation>Alerts over time</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Appel MCP (tout serveur)</source>
        <translation>MCP call (any server)</translation>
    </message>
    <message>
        <source>Connexion sortante (tout domaine)</source>
        <translation>Outgoing connection (any domain)</translation>
    </message>
    <message>
        <source>Exécution d'un process IA</source>
        <translation>AI process execution</translation>
    </message>
    <message>
        <source>Nouvelle règle</source>
        <translation>New rule</translation>
    </message>
    <message>
        <source>Nom</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>ex. Surveiller les clés SSH</source>
        <translation>e.g. Monitor SSH keys</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Optionnel</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>Déclencheur</source>
        <translation>Trigger</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>Priorité</source>
        <translation>Priority</translation>
    </message>
    <message>
        <source>Créer</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>MMMM</source>
        <translation>MMMM</translation>
    </message>
    <message>
        <source>MMM</source>
        <translation>MMM</translation>
    </message>
    <message>
        <source>Règle activée</source>
        <translation>Rule on</translation>
    </message>
    <message>
        <source>Logique de la règle</source>
        <translation>Rule logic</translation>
    </message>
    <message>
        <source>Statistiques</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>Modifier la règle</source>
        <translation>Edit the rule</translation>
    </message>
    <message>
        <source>Dupliquer</source>
        <translation>Duplicate</translation>
    </message>
    <message>
        <source>Supprimer</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Modifier la règle et Dupliquer : pas encore disponibles.</source>
        <translation>Edit the rule and Duplicate: not available yet.</translation>
    </message>
    <message>
        <source>Quand</source>
        <translation>When</translation>
    </message>
    <message>
        <source>Pour</source>
        <translation>For</translation>
    </message>
    <message>
        <source>Alors</source>
        <translation>Then</translation>
    </message>
    <message>
        <source>QUAND</source>
        <translation>WHEN</translation>
    </message>
    <message>
        <source>POUR</source>
        <translation>FOR</translation>
    </message>
    <message>
        <source>ALORS</source>
        <translation>THEN</translation>
    </message>
    <message>
        <source>Cette action n'est pas encore appliquée par les règles : le mode Protection bloque par les zones au niveau Bloquer.</source>
        <translation>This action is not applied by the rules yet: Protection mode blocks through the zones set to Block.</translation>
    </message>
    <message>
        <source>Quorrin ne détecte pas encore ce type d'événement : cette règle ne se déclenchera pas.</source>
        <translation>Quorrin does not detect this event type yet: this rule will not trigger.</translation>
    </message>
    <message>
        <source>Créée le</source>
        <translation>Created on</translation>
    </message>
    <message>
        <source>Toutes</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Activées</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Désactivées</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Blocage prévu</source>
        <translation>Blocking planned</translation>
    </message>
    <message>
        <source>Ce que Quorrin surveille et signale. Le blocage se règle par zone, dans Zones sensibles.</source>
        <translation>What Quorrin monitors and reports. Blocking is set per zone, in Sensitive zones.</translation>
    </message>
    <message>
        <source>Règles totales</source>
        <translation>Total rules</translation>
    </message>
    <message>
        <source>Règle au total</source>
        <translation>Rule in total</translation>
    </message>
    <message>
        <source>Zone suivie</source>
        <translation>Zone watched</translation>
    </message>
    <message>
        <source>Action Bloquer</source>
        <translation>Block action</translation>
    </message>
    <message>
        <source>Non appliquée : le blocage se règle par zone</source>
        <translation>Not applied: blocking is set per zone</translation>
    </message>
    <message>
        <source>Sélectionnez une règle</source>
        <translation>Select a rule</translation>
    </message>
    <message>
        <source>Le détail et l'édition apparaîtront ici.</source>
        <translation>The details and editing will appear here.</translation>
    </message>
    <message>
        <source>Nouvelle zone sensible</source>
        <translation>New sensitive zone</translation>
    </message>
    <message>
        <source>Libellé</source>
        <translation>Label</translation>
    </message>
    <message>
        <source>ex. Documents fiscaux</source>
        <translation>e.g. Tax documents</translation>
    </message>
    <message>
        <source>Chemin</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>ex. ~/Documents/Fiscal</source>
        <translation>e.g. ~/Documents/Tax</translation>
    </message>
    <message>
        <source>Parcourir…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Catégorie</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>Surveillance</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>Ajouter</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Choisir</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>Choisissez le dossier à surveiller.</source>
        <translation>Choose the folder to monitor.</translation>
    </message>
    <message>
        <source>Niveau de surveillance</source>
        <translation>Monitoring level</translation>
    </message>
    <message>
        <source>Que faire lorsqu'un changement est détecté dans cette zone</source>
        <translation>What to do when a change is detected in this zone</translation>
    </message>
    <message>
        <source>Dernier changement observé</source>
        <translation>Last change observed</translation>
    </message>
    <message>
        <source>Zone de danger</source>
        <translation>Danger zone</translation>
    </message>
    <message>
        <source>Supprimer cette zone</source>
        <translation>Delete this zone</translation>
    </message>
    <message>
        <source>Bloqué pour les outils IA</source>
        <translation>Blocked for AI tools</translation>
    </message>
    <message>
        <source>Bloqué quand le mode Protection est actif</source>
        <translation>Blocked while Protection mode is on</translation>
    </message>
    <message>
        <source>Les changements sont enregistrés dans l'activité, sans alerte ni blocage.</source>
        <translation>Changes are recorded in the activity, without alert or blocking.</translation>
    </message>
    <message>
        <source>Les changements sont enregistrés et signalés par une alerte dans le tableau de bord. Une notification système n'est envoyée que pour les alertes critiques. Aucun blocage.</source>
        <translation>Changes are recorded and reported by an alert in the dashboard. A system notification is sent only for critical alerts. No blocking.</translation>
    </message>
    <message>
        <source>Les outils IA en ligne de commande y sont refusés (mode Protection actif), sauf ssh et ce que vous autorisez. Les changements sont enregistrés comme critiques.</source>
        <translation>Command-line AI tools are refused there (Protection mode on), except ssh and what you allow. Changes are recorded as critical.</translation>
    </message>
    <message>
        <source>Les outils IA en ligne de commande y seront refusés quand le mode Protection sera actif. Les changements sont enregistrés comme critiques.</source>
        <translation>Command-line AI tools will be refused there when Protection mode is on. Changes are recorded as critical.</translation>
    </message>
    <message>
        <source>Aucun récemment</source>
        <translation>None recently</translation>
    </message>
    <message>
        <source>Niveau : %@</source>
        <translation>Level: %@</translation>
    </message>
    <message>
        <source>Ajouter une zone</source>
        <translation>Add a zone</translation>
    </message>
    <message>
        <source>Les dossiers dont Quorrin observe les changements, et le niveau d'attention de chacun.</source>
        <translation>The folders whose changes Quorrin observes, and how much attention each one gets.</translation>
    </message>
    <message>
        <source>Niveau Bloquer</source>
        <translation>Block level</translation>
    </message>
    <message>
        <source>Observation</source>
        <translation>Observation</translation>
    </message>
    <message>
        <source>Sélectionnez une zone sensible</source>
        <translation>Select a sensitive zone</translation>
    </message>
    <message>
        <source>Le détail et les options de surveillance s'afficheront ici.</source>
        <translation>The details and monitoring options will appear here.</translation>
    </message>
    <message>
        <source>Texte brut</source>
        <translation>Plain text</translation>
    </message>
    <message>
        <source>file:///System/Applications/Utilities/Console.app</source>
        <translation>file:///System/Applications/Utilities/Console.app</translation>
    </message>
    <message>
        <source>Effacer l'historique ?</source>
        <translation>Clear the history?</translation>
    </message>
    <message>
        <source>Les événements et les alertes enregistrés sur cet ordinateur seront supprimés, sans retour possible. Les règles, les zones et les réglages sont conservés.</source>
        <translation>The events and alerts recorded on this computer will be deleted, with no way back. Rules, zones and settings are kept.</translation>
    </message>
    <message>
        <source>Effacer l'historique</source>
        <translation>Clear the history</translation>
    </message>
    <message>
        <source>Désinstaller Quorrin ?</source>
        <translation>Uninstall Quorrin?</translation>
    </message>
    <message>
        <source>Le service système et le service en arrière-plan sont retirés (le système demande le mot de passe administrateur pour le service système), puis le dossier de l'app est placé dans la corbeille et elle se ferme. Vos événements, alertes, zones et règles sont gardés, sauf si vous choisissez de les effacer.</source>
        <translation>The system service and the background service are removed (the system asks for the administrator password for the system service), then the app's folder is moved to the trash and the app quits. Your events, alerts, zones and rules are kept, unless you choose to erase them.</translation>
    </message>
    <message>
        <source>Désinstaller et garder mes données</source>
        <translation>Uninstall and keep my data</translation>
    </message>
    <message>
        <source>Désinstaller et effacer mes données</source>
        <translation>Uninstall and erase my data</translation>
    </message>
    <message>
        <source>Avancé</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>Données, service en arrière-plan et dépannage.</source>
        <translation>Data, background service and troubleshooting.</translation>
    </message>
    <message>
        <source>Données</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>Toutes les données sont stockées localement dans ~/.config/quorrin/ et ~/.local/share/quorrin/.</source>
        <translation>All data is stored locally in ~/.config/quorrin/ and ~/.local/share/quorrin/.</translation>
    </message>
    <message>
        <source>Espace disque utilisé</source>
        <translation>Disk space used</translation>
    </message>
    <message>
        <source>Base d'événements et cache des analyses.</source>
        <translation>Event database and analysis cache.</translation>
    </message>
    <message>
        <source>Service de données</source>
        <translation>Data service</translation>
    </message>
    <message>
        <source>Statut</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Dernier rafraîchissement</source>
        <translation>Last refresh</translation>
    </message>
    <message>
        <source>Heure de la dernière lecture de l'état du service.</source>
        <translation>When the app last read the service's state.</translation>
    </message>
    <message>
        <source>Rafraîchir maintenant</source>
        <translation>Refresh now</translation>
    </message>
    <message>
        <source>Relit tout l'état du service.</source>
        <translation>Reads the service's whole state again.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan est un processus séparé (QuorrinDaemon). Désenregistrez-le ci-dessous pour qu'il ne démarre plus avec votre session.</source>
        <translation>The background service is a separate process (QuorrinDaemon). Unregister it below so that it no longer starts with your session.</translation>
    </message>
    <message>
        <source>Service de surveillance (changements de fichiers et lancement d'applications).</source>
        <translation>Monitoring service (file changes and app launches).</translation>
    </message>
    <message>
        <source>Mise à jour du service en arrière-plan</source>
        <translation>Background service update</translation>
    </message>
    <message>
        <source>Programme du service en arrière-plan</source>
        <translation>Background service program</translation>
    </message>
    <message>
        <source>Identifiant de processus (PID)</source>
        <translation>Process identifier (PID)</translation>
    </message>
    <message>
        <source>Redémarrer le service en arrière-plan</source>
        <translation>Restart the background service</translation>
    </message>
    <message>
        <source>Service en arrière-plan embarqué</source>
        <translation>Embedded background service</translation>
    </message>
    <message>
        <source>Quorrin embarque son service en arrière-plan (QuorrinDaemon). Une fois enregistré, il démarre à chaque ouverture de votre session.</source>
        <translation>Quorrin includes its background service (QuorrinDaemon). Once registered, it starts each time your session opens.</translation>
    </message>
    <message>
        <source>Statut système</source>
        <translation>System status</translation>
    </message>
    <message>
        <source>État de l'entrée de démarrage automatique du service en arrière-plan.</source>
        <translation>State of the background service's autostart entry.</translation>
    </message>
    <message>
        <source>Enregistrer le service en arrière-plan</source>
        <translation>Register the background service</translation>
    </message>
    <message>
        <source>Ajoute le service en arrière-plan aux programmes lancés avec votre session, et le démarre.</source>
        <translation>Adds the background service to the programs started with your session, and starts it.</translation>
    </message>
    <message>
        <source>Désenregistrer</source>
        <translation>Unregister</translation>
    </message>
    <message>
        <source>Désenregistrer le service en arrière-plan</source>
        <translation>Unregister the background service</translation>
    </message>
    <message>
        <source>Retire le service en arrière-plan des programmes lancés avec votre session.</source>
        <translation>Removes the background service from the programs started with your session.</translation>
    </message>
    <message>
        <source>Rafraîchir</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Rafraîchir le statut</source>
        <translation>Refresh the status</translation>
    </message>
    <message>
        <source>Relit l'état de l'entrée de démarrage automatique.</source>
        <translation>Reads the state of the autostart entry again.</translation>
    </message>
    <message>
        <source>Ouvrir</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Accède au volet « Ouverture &amp; extensions » pour activer le service en arrière-plan.</source>
        <translation>Opens the “Login Items &amp; Extensions” pane to turn the background service on.</translation>
    </message>
    <message>
        <source>Dernière erreur</source>
        <translation>Last error</translation>
    </message>
    <message>
        <source>Vérifier le service</source>
        <translation>Check the service</translation>
    </message>
    <message>
        <source>Vérifie que le service en arrière-plan répond et affiche sa version.</source>
        <translation>Checks that the background service answers and shows its version.</translation>
    </message>
    <message>
        <source>Réponse du service</source>
        <translation>Service answer</translation>
    </message>
    <message>
        <source>Répond</source>
        <translation>Answers</translation>
    </message>
    <message>
        <source>Le service ne répond pas</source>
        <translation>The service does not answer</translation>
    </message>
    <message>
        <source>Démarrage</source>
        <translation>Startup</translation>
    </message>
    <message>
        <source>Quorrin utilise son service système, qui tourne en root, pour savoir quel programme modifie les fichiers de vos zones sensibles. Il se démarre par polkit, qui demande le mot de passe administrateur.</source>
        <translation>Quorrin uses its system service, which runs as root, to know which program modifies the files of your sensitive zones. It is started through polkit, which asks for the administrator password.</translation>
    </message>
    <message>
        <source>Assistant de démarrage</source>
        <translation>Set-up assistant</translation>
    </message>
    <message>
        <source>L'assistant de démarrage ne s'affiche qu'au premier lancement. Vous pouvez le réafficher pour vérifier ou corriger l'activation du service en arrière-plan et des notifications.</source>
        <translation>The set-up assistant only shows at the first launch. You can show it again to check or fix the background service and notifications.</translation>
    </message>
    <message>
        <source>Réafficher</source>
        <translation>Show again</translation>
    </message>
    <message>
        <source>Réafficher l'assistant de démarrage</source>
        <translation>Show the set-up assistant again</translation>
    </message>
    <message>
        <source>Reprend la configuration initiale à sa première étape.</source>
        <translation>Goes through the initial set-up again from its first step.</translation>
    </message>
    <message>
        <source>Journaux et historique</source>
        <translation>Logs and history</translation>
    </message>
    <message>
        <source>Les journaux restent sur cet ordinateur. Pour une demande d'assistance, exportez-les et joignez le fichier à votre message ; ils contiennent des noms de fichiers et de dossiers de cet ordinateur, relisez-les avant de les envoyer.</source>
        <translation>Logs stay on this computer. For a support request, export them and attach the file to your message; they contain names of files and folders of this computer, read them before sending.</translation>
    </message>
    <message>
        <source>Ouvrir le dossier des journaux</source>
        <translation>Open the log folder</translation>
    </message>
    <message>
        <source>Ouvre dans le gestionnaire de fichiers le dossier où Quorrin écrit ses journaux (un fichier par programme).</source>
        <translation>Opens the folder where Quorrin writes its logs (one file per program) in the file manager.</translation>
    </message>
    <message>
        <source>Exporter les journaux</source>
        <translation>Export the logs</translation>
    </message>
    <message>
        <source>Enregistre dans un fichier texte les journaux de Quorrin de votre compte, sur les dernières 24 heures.</source>
        <translation>Saves Quorrin's logs of your account over the last 24 hours to a text file.</translation>
    </message>
    <message>
        <source>Supprime les événements et les alertes enregistrés ; les règles, les zones et les réglages restent.</source>
        <translation>Deletes the recorded events and alerts; rules, zones and settings stay.</translation>
    </message>
    <message>
        <source>Désinstallation</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>Placer l'app dans la corbeille ne suffit pas : son service système et son service en arrière-plan resteraient en marche. Désinstallez depuis ici.</source>
        <translation>Moving the app to the Trash is not enough: its system service and its background service would keep running. Uninstall from here.</translation>
    </message>
    <message>
        <source>Désinstaller Quorrin</source>
        <translation>Uninstall Quorrin</translation>
    </message>
    <message>
        <source>Retire le service système, arrête le service en arrière-plan, puis place le dossier de l'app dans la corbeille.</source>
        <translation>Removes the system service, stops the background service, then moves the app's folder to the trash.</translation>
    </message>
    <message>
        <source>Désinstallation interrompue</source>
        <translation>Uninstall interrupted</translation>
    </message>
    <message>
        <source>À propos</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Surveillance des assistants IA sur Linux.</source>
        <translation>Monitoring of AI assistants on Linux.</translation>
    </message>
    <message>
        <source>© 2026 Quorrin</source>
        <translation>© 2026 Quorrin</translation>
    </message>
    <message>
        <source>Tous droits réservés.</source>
        <translation>All rights reserved.</translation>
    </message>
    <message>
        <source>Tout fonctionne normalement.</source>
        <translation>Everything works normally.</translation>
    </message>
    <message>
        <source>Arrêté</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>Redémarrer</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Vérifier</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>Exporter…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Exporting…</translation>
    </message>
    <message>
        <source>Effacer…</source>
        <translation>Clear…</translation>
    </message>
    <message>
        <source>Effacement…</source>
        <translation>Clearing…</translation>
    </message>
    <message>
        <source>Fait</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Désinstaller…</source>
        <translation>Uninstall…</translation>
    </message>
    <message>
        <source>Désinstallation…</source>
        <translation>Uninstalling…</translation>
    </message>
    <message>
        <source>Évaluation des risques</source>
        <translation>Risk assessment</translation>
    </message>
    <message>
        <source>L'évaluation heuristique analyse un événement à la demande ; les moteurs LLM viendront la compléter.</source>
        <translation>The heuristic assessment analyses an event on request; LLM engines will complement it.</translation>
    </message>
    <message>
        <source>Moteur heuristique</source>
        <translation>Heuristic engine</translation>
    </message>
    <message>
        <source>Toujours actif. Fonctionne entièrement sur votre ordinateur, sans IA. Ce score indicatif utilise des règles fixes et le contexte récent de l'événement ; il n'apprend pas vos habitudes.</source>
        <translation>Always on. Runs entirely on your computer, without AI. This indicative score uses fixed rules and the event's recent context; it does not learn your habits.</translation>
    </message>
    <message>
        <source>Heuristique locale</source>
        <translation>Local heuristic</translation>
    </message>
    <message>
        <source>Scoring algorithmique : volume inhabituel, heure atypique, combinaisons suspectes.</source>
        <translation>Algorithmic scoring: unusual volume, atypical time, suspicious combinations.</translation>
    </message>
    <message>
        <source>Toujours actif</source>
        <translation>Always on</translation>
    </message>
    <message>
        <source>Moteurs LLM : à venir</source>
        <translation>LLM engines: coming</translation>
    </message>
    <message>
        <source>Seule l'évaluation heuristique est active. Les réglages des moteurs LLM ci-dessous seront disponibles quand ces moteurs seront connectés.</source>
        <translation>Only the heuristic assessment is active. The LLM engine settings below will be available once these engines are connected.</translation>
    </message>
    <message>
        <source>LLM local</source>
        <translation>Local LLM</translation>
    </message>
    <message>
        <source>Utilise un modèle qui tourne entièrement sur votre ordinateur. Aucune donnée n'est envoyée sur Internet. Recommandé pour les évaluations détaillées.</source>
        <translation>Uses a model that runs entirely on your computer. No data is sent over the Internet. Recommended for detailed assessments.</translation>
    </message>
    <message>
        <source>Activer le LLM local</source>
        <translation>Turn on the local LLM</translation>
    </message>
    <message>
        <source>Améliore la qualité des explications pour les événements complexes.</source>
        <translation>Improves the quality of explanations for complex events.</translation>
    </message>
    <message>
        <source>Fournisseur</source>
        <translation>Provider</translation>
    </message>
    <message>
        <source>Ollama doit être installé. MLX est optimisé pour Apple Silicon. Foundation Models exploite Apple Intelligence.</source>
        <translation>Ollama must be installed. MLX is optimised for Apple Silicon. Foundation Models uses Apple Intelligence.</translation>
    </message>
    <message>
        <source>Modèle</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>Latence maximale tolérée</source>
        <translation>Maximum latency tolerated</translation>
    </message>
    <message>
        <source>Au-delà, l'évaluation détaillée est annulée et seul le score heuristique est conservé.</source>
        <translation>Beyond it, the detailed assessment is cancelled and only the heuristic score is kept.</translation>
    </message>
    <message>
        <source>Tester</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Test de connexion</source>
        <translation>Connection test</translation>
    </message>
    <message>
        <source>Vérifie que le modèle est accessible et répond correctement.</source>
        <translation>Checks that the model is reachable and answers correctly.</translation>
    </message>
    <message>
        <source>LLM distant</source>
        <translation>Remote LLM</translation>
    </message>
    <message>
        <source>Envoie des métadonnées d'événements (jamais le contenu de fichiers) à un fournisseur d'IA externe. Recommandé d'activer l'anonymisation.</source>
        <translation>Sends event metadata (never file contents) to an external AI provider. Turning on anonymisation is recommended.</translation>
    </message>
    <message>
        <source>Considération de confidentialité</source>
        <translation>Privacy consideration</translation>
    </message>
    <message>
        <source>Activer un LLM distant envoie des métadonnées de votre activité à un service tiers. Quorrin applique une anonymisation par défaut, mais le risque résiduel n'est jamais nul. Pour une confidentialité maximale, restez sur les moteurs locaux.</source>
        <translation>Turning on a remote LLM sends metadata of your activity to a third-party service. Quorrin anonymises by default, but the residual risk is never zero. For maximum privacy, stay with the local engines.</translation>
    </message>
    <message>
        <source>Activer le LLM distant</source>
        <translation>Turn on the remote LLM</translation>
    </message>
    <message>
        <source>Envoi via Internet à un fournisseur tiers. Nécessite une clé API.</source>
        <translation>Sent over the Internet to a third-party provider. Requires an API key.</translation>
    </message>
    <message>
        <source>Configurer la clé</source>
        <translation>Set up the key</translation>
    </message>
    <message>
        <source>Clé API</source>
        <translation>API key</translation>
    </message>
    <message>
        <source>Anonymiser les chemins</source>
        <translation>Anonymise paths</translation>
    </message>
    <message>
        <source>Anonymiser les domaines</source>
        <translation>Anonymise domains</translation>
    </message>
    <message>
        <source>Remplace les noms de domaines spécifiques par leur catégorie.</source>
        <translation>Replaces specific domain names by their category.</translation>
    </message>
    <message>
        <source>Aperçu</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>Aperçu de ce qui sera envoyé</source>
        <translation>Preview of what will be sent</translation>
    </message>
    <message>
        <source>Inspectez le payload anonymisé avant d'autoriser un envoi réel.</source>
        <translation>Inspect the anonymised payload before allowing a real submission.</translation>
    </message>
    <message>
        <source>Règles d'escalade automatique</source>
        <translation>Automatic escalation rules</translation>
    </message>
    <message>
        <source>Plus le score est élevé, plus le moteur utilisé est précis (et coûteux). Le LLM distant n'est jamais déclenché automatiquement — il propose toujours l'option.</source>
        <translation>The higher the score, the more precise (and costly) the engine used. The remote LLM is never triggered automatically — it always offers the option.</translation>
    </message>
    <message>
        <source>Score d'escalade vers LLM local</source>
        <translation>Escalation score to the local LLM</translation>
    </message>
    <message>
        <source>Au-dessus de ce score, l'événement est analysé par le LLM local (si activé).</source>
        <translation>Above this score, the event is analysed by the local LLM (if on).</translation>
    </message>
    <message>
        <source>Score d'escalade vers LLM distant</source>
        <translation>Escalation score to the remote LLM</translation>
    </message>
    <message>
        <source>Au-dessus de ce score, Quorrin propose le LLM distant. Jamais automatique.</source>
        <translation>Above this score, Quorrin offers the remote LLM. Never automatic.</translation>
    </message>
    <message>
        <source>Zones exclues du LLM distant</source>
        <translation>Zones excluded from the remote LLM</translation>
    </message>
    <message>
        <source>Les zones marquées « médical », « identifiants » et « banque » sont automatiquement exclues du LLM distant.</source>
        <translation>Zones marked “medical”, “credentials” and “bank” are automatically excluded from the remote LLM.</translation>
    </message>
    <message>
        <source>Configurer</source>
        <translation>Configure</translation>
    </message>
    <message>
        <source>Exclusions</source>
        <translation>Exclusions</translation>
    </message>
    <message>
        <source>Heures silencieuses : pas de notification pendant la plage choisie.</source>
        <translation>Quiet hours: no notification during the chosen range.</translation>
    </message>
    <message>
        <source>Heures silencieuses</source>
        <translation>Quiet hours</translation>
    </message>
    <message>
        <source>Aucune notification visuelle ou sonore durant la plage horaire choisie. Les événements critiques restent enregistrés.</source>
        <translation>No visual or sound notification during the chosen time range. Critical events stay recorded.</translation>
    </message>
    <message>
        <source>Suspendre les notifications pendant la nuit.</source>
        <translation>Pause notifications during the night.</translation>
    </message>
    <message>
        <source>Début</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Fin</source>
        <translation>End</translation>
    </message>
    <message>
        <source>Redémarrage requis</source>
        <translation>Restart required</translation>
    </message>
    <message>
        <source>La nouvelle langue prendra effet après le redémarrage de Quorrin.</source>
        <translation>The new language will take effect after Quorrin restarts.</translation>
    </message>
    <message>
        <source>Relancer maintenant</source>
        <translation>Relaunch now</translation>
    </message>
    <message>
        <source>Plus tard</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>Général</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Comportement de lancement, apparence et langue.</source>
        <translation>Launch behaviour, appearance and language.</translation>
    </message>
    <message>
        <source>Lancer Quorrin au démarrage</source>
        <translation>Launch Quorrin at startup</translation>
    </message>
    <message>
        <source>Démarre automatiquement lorsque vous ouvrez votre session.</source>
        <translation>Starts automatically when you open your session.</translation>
    </message>
    <message>
        <source>Afficher dans la zone de notification</source>
        <translation>Show in the notification area</translation>
    </message>
    <message>
        <source>Ce bureau n'a pas de zone de notification : l'icône ne peut pas s'afficher, et fermer la fenêtre quitte Quorrin.</source>
        <translation>This desktop has no notification area: the icon cannot show, and closing the window quits Quorrin.</translation>
    </message>
    <message>
        <source>Une icône de la zone de notification donne accès au statut et aux alertes. Fenêtre fermée, l'app continue de surveiller depuis cette icône.</source>
        <translation>An icon in the notification area gives access to the status and alerts. With the window closed, the app keeps monitoring from that icon.</translation>
    </message>
    <message>
        <source>Apparence</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>Thème</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>Langue de l'interface</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>Mises à jour</source>
        <translation>Updates</translation>
    </message>
    <message>
        <source>Mises à jour de l'app</source>
        <translation>App updates</translation>
    </message>
    <message>
        <source>Cette version n'est pas configurée pour chercher des mises à jour (version de développement).</source>
        <translation>This version is not set up to look for updates (development version).</translation>
    </message>
    <message>
        <source>Non configurées</source>
        <translation>Not set up</translation>
    </message>
    <message>
        <source>Rechercher automatiquement</source>
        <translation>Check automatically</translation>
    </message>
    <message>
        <source>Dernière recherche</source>
        <translation>Last check</translation>
    </message>
    <message>
        <source>Rechercher</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>Rechercher maintenant</source>
        <translation>Check now</translation>
    </message>
    <message>
        <source>Une mise à jour n'est installée qu'après votre accord, et seulement si elle est signée par l'éditeur.</source>
        <translation>An update is installed only after your approval, and only if it is signed by the publisher.</translation>
    </message>
    <message>
        <source>Mode de protection</source>
        <translation>Protection mode</translation>
    </message>
    <message>
        <source>Le blocage vise les outils IA en ligne de commande (Claude Code, Codex, Gemini CLI…) dans les zones au niveau Bloquer. ssh reste permis pour se connecter avec vos clés. Revenir en Observation lève tout blocage en quelques secondes.</source>
        <translation>Blocking targets command-line AI tools (Claude Code, Codex, Gemini CLI…) in zones set to Block. ssh stays allowed so you can connect with your keys. Going back to Observation lifts all blocking within seconds.</translation>
    </message>
    <message>
        <source>Protection</source>
        <translation>Protection</translation>
    </message>
    <message>
        <source>Mode actuel</source>
        <translation>Current mode</translation>
    </message>
    <message>
        <source>Demander</source>
        <translation>Ask</translation>
    </message>
    <message>
        <source>Quand un outil IA veut entrer</source>
        <translation>When an AI tool wants in</translation>
    </message>
    <message>
        <source>Outils autorisés</source>
        <translation>Allowed tools</translation>
    </message>
    <message>
        <source>Retirer</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Fault</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>Quorrin - journaux </source>
        <translation>Quorrin - logs </translation>
    </message>
    <message>
        <source>Timestamp                       (process)[PID]</source>
        <translation>Timestamp                       (process)[PID]</translation>
    </message>
    <message>
        <source>Comment Quorrin vous avertit selon la gravité de chaque événement.</source>
        <translation>How Quorrin warns you according to each event's severity.</translation>
    </message>
    <message>
        <source>Principal</source>
        <translation>Main</translation>
    </message>
    <message>
        <source>Activer les notifications système</source>
        <translation>Turn on system notifications</translation>
    </message>
    <message>
        <source>Utilise le service de notifications du bureau.</source>
        <translation>Uses the desktop's notification service.</translation>
    </message>
    <message>
        <source>Par gravité</source>
        <translation>By severity</translation>
    </message>
    <message>
        <source>Pour l'instant, seules les alertes critiques déclenchent une notification. Les heures silencieuses (Exclusions) s'appliquent.</source>
        <translation>For now, only critical alerts trigger a notification. Quiet hours (Exclusions) apply.</translation>
    </message>
    <message>
        <source>Changement dans une zone sensible.</source>
        <translation>Change in a sensitive zone.</translation>
    </message>
    <message>
        <source>Redémarrage…</source>
        <translation>Restarting…</translation>
    </message>
    <message>
        <source>À jour</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>Obsolète</source>
        <translation>Outdated</translation>
    </message>
    <message>
        <source>Autre copie</source>
        <translation>Other copy</translation>
    </message>
    <message>
        <source>Le service en arrière-plan exécute une version plus ancienne que l'app : redémarrage en cours.</source>
        <translation>The background service runs a version older than the app: restarting.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan exécute une version plus ancienne que l'app. Redémarrez-le pour qu'il prenne la nouvelle.</source>
        <translation>The background service runs a version older than the app. Restart it so that it takes the new one.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan exécute le programme d'une autre copie de l'app. Le redémarrer relancerait ce même programme : quittez l'autre copie, puis enregistrez de nouveau le service en arrière-plan (section ci-dessous).</source>
        <translation>The background service runs the program of another copy of the app. Restarting it would start that same program again: quit the other copy, then register the background service again (section below).</translation>
    </message>
    <message>
        <source>Utile si la surveillance semble bloquée.</source>
        <translation>Useful if monitoring seems stuck.</translation>
    </message>
    <message>
        <source>Historique effacé</source>
        <translation>History cleared</translation>
    </message>
    <message>
        <source>Les événements et les alertes enregistrés ont été supprimés.</source>
        <translation>The recorded events and alerts were deleted.</translation>
    </message>
    <message>
        <source>Effacement incomplet</source>
        <translation>Clearing incomplete</translation>
    </message>
    <message>
        <source>Historique non effacé</source>
        <translation>History not cleared</translation>
    </message>
    <message>
        <source>Journaux exportés</source>
        <translation>Logs exported</translation>
    </message>
    <message>
        <source>Journaux non exportés</source>
        <translation>Logs not exported</translation>
    </message>
    <message>
        <source>Les journaux n'ont pas pu être lus. Réessayez, ou ouvrez leur dossier.</source>
        <translation>The logs could not be read. Try again, or open their folder.</translation>
    </message>
    <message>
        <source>Le système n'a pas retiré le service système ; rien d'autre n'a été modifié.</source>
        <translation>The system did not remove the system service; nothing else was changed.</translation>
    </message>
    <message>
        <source>Le service système est retiré, mais le service en arrière-plan n'a pas pu être arrêté ; l'app et vos données sont en place.</source>
        <translation>The system service is removed, but the background service could not be stopped; the app and your data are in place.</translation>
    </message>
    <message>
        <source>Le service système et le service en arrière-plan sont retirés, mais vos données n'ont pas pu être effacées ; l'app est en place.</source>
        <translation>The system service and the background service are removed, but your data could not be erased; the app is in place.</translation>
    </message>
    <message>
        <source>Le service système et le service en arrière-plan sont retirés, mais l'app n'a pas pu être placée dans la corbeille : faites-le depuis le gestionnaire de fichiers.</source>
        <translation>The system service and the background service are removed, but the app could not be moved to the Trash: do it from the file manager.</translation>
    </message>
    <message>
        <source>v%@ · build %@</source>
        <translation>v%@ · build %@</translation>
    </message>
    <message>
        <source>Zéro Ko</source>
        <translation>Zero KB</translation>
    </message>
    <message>
        <source>1 octet</source>
        <translation>1 byte</translation>
    </message>
    <message>
        <source>%lld octets</source>
        <translation>%lld bytes</translation>
    </message>
    <message>
        <source>Application Support/Quorrin</source>
        <translation>Application Support/Quorrin</translation>
    </message>
    <message>
        <source>1 s</source>
        <translation>1 s</translation>
    </message>
    <message>
        <source>3 s</source>
        <translation>3 s</translation>
    </message>
    <message>
        <source>5 s</source>
        <translation>5 s</translation>
    </message>
    <message>
        <source>10 s</source>
        <translation>10 s</translation>
    </message>
    <message>
        <source>Toujours</source>
        <translation>Always</translation>
    </message>
    <message>
        <source>Jusqu'à %@</source>
        <translation>Until %@</translation>
    </message>
    <message>
        <source>%@ · %@</source>
        <translation>%@ · %@</translation>
    </message>
    <message>
        <source>lecture seule</source>
        <translation>reads only</translation>
    </message>
    <message>
        <source>lecture et écriture</source>
        <translation>reads and writes</translation>
    </message>
    <message>
        <source>tout, suppressions comprises</source>
        <translation>everything, removals included</translation>
    </message>
    <message>
        <source>Une demande d'accès s'affiche. Sans réponse avant la fin du délai, ou si l'app est fermée, l'accès est refusé.</source>
        <translation>An access request is shown. Without an answer before the time runs out, or if the app is closed, access is refused.</translation>
    </message>
    <message>
        <source>L'accès est refusé aussitôt et signalé ; « Autoriser… » dans le détail de l'événement.</source>
        <translation>Access is refused at once and reported; “Allow…” in the event's details.</translation>
    </message>
    <message>
        <source>Aucun. Après un blocage, « Autoriser… » dans le détail de l'événement.</source>
        <translation>None. After a block, “Allow…” in the event's details.</translation>
    </message>
    <message>
        <source>Ces outils peuvent accéder à la zone indiquée malgré le mode Protection.</source>
        <translation>These tools can access the zone shown despite Protection mode.</translation>
    </message>
    <message>
        <source>le serveur</source>
        <translation>the server</translation>
    </message>
    <message>
        <source>Quorrin interroge %@ environ une fois par jour pour savoir si une version plus récente existe. Le serveur reçoit la version de l'app et les informations techniques de la connexion, dont votre adresse IP ; aucun inventaire ni historique n'est envoyé.</source>
        <translation>Quorrin asks %@ about once a day whether a newer version exists. The server receives the app's version and the connection's technical information, including your IP address; no inventory or history is sent.</translation>
    </message>
    <message>
        <source>Comportement de l'app, notifications, évaluation et dépannage.</source>
        <translation>App behaviour, notifications, assessment and troubleshooting.</translation>
    </message>
    <message>
        <source>Page des réglages</source>
        <translation>Settings page</translation>
    </message>
    <message>
        <source>clicked(bool)</source>
        <translation>clicked(bool)</translation>
    </message>
    <message>
        <source>Votre observatoire IA</source>
        <translation>Your AI observatory</translation>
    </message>
    <message>
        <source>Quorrin, </source>
        <translation>Quorrin, </translation>
    </message>
    <message>
        <source>Observation suspendue</source>
        <translation>Observation suspended</translation>
    </message>
    <message>
        <source>Le service en arrière-plan est arrêté : rien n'est observé.</source>
        <translation>The background service is stopped: nothing is observed.</translation>
    </message>
    <message>
        <source>Recherche du service de surveillance.</source>
        <translation>Looking for the monitoring service.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan ne répond pas : l'observation n'est pas garantie.</source>
        <translation>The background service does not answer: observation is not guaranteed.</translation>
    </message>
    <message>
        <source>Données simulées, sans lien avec cet ordinateur.</source>
        <translation>Simulated data, unrelated to this computer.</translation>
    </message>
    <message>
        <source>Assistants conversationnels accessibles via app ou web.</source>
        <translation>Conversational assistants reachable through an app or the web.</translation>
    </message>
    <message>
        <source>Agents IA capables de naviguer et agir dans un navigateur.</source>
        <translation>AI agents able to browse and act in a browser.</translation>
    </message>
    <message>
        <source>Outils dédiés à la génération et à l'édition de code.</source>
        <translation>Tools dedicated to generating and editing code.</translation>
    </message>
    <message>
        <source>Assistants intégrés au système d'exploitation.</source>
        <translation>Assistants built into the operating system.</translation>
    </message>
    <message>
        <source>Génération d'images, de sons, de vidéos.</source>
        <translation>Generation of images, sounds, videos.</translation>
    </message>
    <message>
        <source>Apps de productivité avec fonctions IA intégrées.</source>
        <translation>Productivity apps with built-in AI features.</translation>
    </message>
    <message>
        <source>Modèles exécutés entièrement sur votre ordinateur.</source>
        <translation>Models that run entirely on your computer.</translation>
    </message>
    <message>
        <source>Frameworks et agents personnalisés.</source>
        <translation>Custom frameworks and agents.</translation>
    </message>
    <message>
        <source>Apps qui utilisent une IA sans le mettre en avant.</source>
        <translation>Apps that use an AI without featuring it.</translation>
    </message>
    <message>
        <source>App native</source>
        <translation>Native app</translation>
    </message>
    <message>
        <source>Web (navigateur)</source>
        <translation>Web (browser)</translation>
    </message>
    <message>
        <source>Agent navigateur</source>
        <translation>Browser agent</translation>
    </message>
    <message>
        <source>Ligne de commande</source>
        <translation>Command line</translation>
    </message>
    <message>
        <source>IDE / Éditeur</source>
        <translation>IDE / Editor</translation>
    </message>
    <message>
        <source>Chatbot conversationnel</source>
        <translation>Conversational chatbot</translation>
    </message>
    <message>
        <source>Assistant de code</source>
        <translation>Code assistant</translation>
    </message>
    <message>
        <source>Assistant OS</source>
        <translation>OS assistant</translation>
    </message>
    <message>
        <source>Outil créatif IA</source>
        <translation>AI creative tool</translation>
    </message>
    <message>
        <source>Productivité augmentée</source>
        <translation>Augmented productivity</translation>
    </message>
    <message>
        <source>Modèle local</source>
        <translation>Local model</translation>
    </message>
    <message>
        <source>Framework / agent custom</source>
        <translation>Custom framework / agent</translation>
    </message>
    <message>
        <source>Faible</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>Modéré</source>
        <translation>Moderate</translation>
    </message>
    <message>
        <source>Élevé</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Bundle ID connu</source>
        <translation>Known bundle ID</translation>
    </message>
    <message>
        <source>Mot-clé dans le nom</source>
        <translation>Keyword in the name</translation>
    </message>
    <message>
        <source>Scan du système de fichiers</source>
        <translation>File system scan</translation>
    </message>
    <message>
        <source>Manifest d'extension</source>
        <translation>Extension manifest</translation>
    </message>
    <message>
        <source>Config MCP</source>
        <translation>MCP config</translation>
    </message>
    <message>
        <source>Configuration trouvée</source>
        <translation>Configuration found</translation>
    </message>
    <message>
        <source>Applications installées</source>
        <translation>Installed apps</translation>
    </message>
    <message>
        <source>Vu en cours d'exécution</source>
        <translation>Seen running</translation>
    </message>
    <message>
        <source>Enregistré : %@</source>
        <translation>Saved: %@</translation>
    </message>
    <message>
        <source>Aucun assistant IA détecté.</source>
        <translation>No AI assistant detected.</translation>
    </message>
    <message>
        <source>Aucun assistant IA ne correspond au filtre ou à la recherche.</source>
        <translation>No AI assistant matches the filter or the search.</translation>
    </message>
    <message>
        <source>Suppression de fichier</source>
        <translation>File removal</translation>
    </message>
    <message>
        <source>Renommage de fichier</source>
        <translation>File rename</translation>
    </message>
    <message>
        <source>Comportement réseau (appels d'API IA)</source>
        <translation>Network behaviour (AI API calls)</translation>
    </message>
    <message>
        <source>Ajouté manuellement</source>
        <translation>Added manually</translation>
    </message>
    <message>
        <source>Accès bloqué (mode Protection) : </source>
        <translation>Access blocked (Protection mode): </translation>
    </message>
    <message>
        <source>Lecture fichier</source>
        <translation>File read</translation>
    </message>
    <message>
        <source>Écriture fichier</source>
        <translation>File write</translation>
    </message>
    <message>
        <source>Exécution process</source>
        <translation>Process execution</translation>
    </message>
    <message>
        <source>Connexion sortante</source>
        <translation>Outgoing connection</translation>
    </message>
    <message>
        <source>Accès zone sensible</source>
        <translation>Sensitive zone access</translation>
    </message>
    <message>
        <source>Appel MCP</source>
        <translation>MCP call</translation>
    </message>
    <message>
        <source>TZ</source>
        <translation>TZ</translation>
    </message>
    <message>
        <source>UTC</source>
        <translation>UTC</translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation>HTTP</translation>
    </message>
    <message>
        <source>stdio (local)</source>
        <translation>stdio (local)</translation>
    </message>
    <message>
        <source>SSE</source>
        <translation>SSE</translation>
    </message>
    <message>
        <source>Origine annoncée</source>
        <translation>Announced origin</translation>
    </message>
    <message>
        <source>Non vérifié</source>
        <translation>Unverified</translation>
    </message>
    <message>
        <source>Suspect</source>
        <translation>Suspicious</translation>
    </message>
    <message>
        <source>Surveillance passive. Aucun blocage actif, journalisation uniquement.</source>
        <translation>Passive monitoring. No active blocking, logging only.</translation>
    </message>
    <message>
        <source>Dans les zones au niveau Bloquer, les outils IA en ligne de commande sont refusés, sauf ssh et ce que vous autorisez. Le reste de l'ordinateur n'est pas concerné.</source>
        <translation>In zones set to Block, command-line AI tools are refused, except ssh and what you allow. The rest of the computer is not affected.</translation>
    </message>
    <message>
        <source>Instantané · gratuit · 100% local</source>
        <translation>Instant · free · 100% local</translation>
    </message>
    <message>
        <source>≈ 1-5 s · gratuit · 100% local</source>
        <translation>≈ 1-5 s · free · 100% local</translation>
    </message>
    <message>
        <source>≈ 1-3 s · facturé à l'usage · données anonymisées envoyées</source>
        <translation>≈ 1-3 s · billed per use · anonymised data sent</translation>
    </message>
    <message>
        <source>Priorité faible</source>
        <translation>Low priority</translation>
    </message>
    <message>
        <source>Priorité moyenne</source>
        <translation>Medium priority</translation>
    </message>
    <message>
        <source>Priorité haute</source>
        <translation>High priority</translation>
    </message>
    <message>
        <source>Priorité critique</source>
        <translation>Critical priority</translation>
    </message>
    <message>
        <source>Probablement légitime</source>
        <translation>Probably legitimate</translation>
    </message>
    <message>
        <source>Inhabituel</source>
        <translation>Unusual</translation>
    </message>
    <message>
        <source>Dangereux</source>
        <translation>Dangerous</translation>
    </message>
    <message>
        <source>Moyenne</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>Élevée</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Heuristique</source>
        <translation>Heuristic</translation>
    </message>
    <message>
        <source>Révoquer une permission</source>
        <translation>Revoke a permission</translation>
    </message>
    <message>
        <source>Auditer le serveur MCP</source>
        <translation>Audit the MCP server</translation>
    </message>
    <message>
        <source>Renouveler les identifiants</source>
        <translation>Renew the credentials</translation>
    </message>
    <message>
        <source>Isoler l'application</source>
        <translation>Isolate the app</translation>
    </message>
    <message>
        <source>Analyser avec LLM local</source>
        <translation>Analyse with a local LLM</translation>
    </message>
    <message>
        <source>Analyser avec LLM distant</source>
        <translation>Analyse with a remote LLM</translation>
    </message>
    <message>
        <source>Ignorer cet événement</source>
        <translation>Ignore this event</translation>
    </message>
    <message>
        <source>Changement dans le chemin %@</source>
        <translation>Change in the path %@</translation>
    </message>
    <message>
        <source>Changement dans une zone « %@ »</source>
        <translation>Change in a “%@” zone</translation>
    </message>
    <message>
        <source>Connexion vers %@</source>
        <translation>Connection to %@</translation>
    </message>
    <message>
        <source>Exécution : %@</source>
        <translation>Execution: %@</translation>
    </message>
    <message>
        <source>Toute exécution de process</source>
        <translation>Any process execution</translation>
    </message>
    <message>
        <source>Permission « %@ » accordée</source>
        <translation>Permission “%@” granted</translation>
    </message>
    <message>
        <source>Appel MCP %@</source>
        <translation>MCP call %@</translation>
    </message>
    <message>
        <source>Tout appel MCP</source>
        <translation>Any MCP call</translation>
    </message>
    <message>
        <source>Tous les assistants IA</source>
        <translation>All AI assistants</translation>
    </message>
    <message>
        <source>%lld applications</source>
        <translation>%lld apps</translation>
    </message>
    <message>
        <source>Type : %@</source>
        <translation>Type: %@</translation>
    </message>
    <message>
        <source>Basse</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>Normale</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Haute</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Priorité basse</source>
        <translation>Low priority</translation>
    </message>
    <message>
        <source>Priorité normale</source>
        <translation>Normal priority</translation>
    </message>
    <message>
        <source>Journaliser uniquement</source>
        <translation>Log only</translation>
    </message>
    <message>
        <source>Notifier</source>
        <translation>Notify</translation>
    </message>
    <message>
        <source>Demander confirmation</source>
        <translation>Ask for confirmation</translation>
    </message>
    <message>
        <source>Bloquer</source>
        <translation>Block</translation>
    </message>
    <message>
        <source>Nouveau</source>
        <translation>New</translation>
    </message>
    <message>
        <source>En cours</source>
        <translation>In progress</translation>
    </message>
    <message>
        <source>Résolu</source>
        <translation>Resolved</translation>
    </message>
    <message>
        <source>Ignoré</source>
        <translation>Ignored</translation>
    </message>
    <message>
        <source>Identifiants &amp; clés</source>
        <translation>Credentials &amp; keys</translation>
    </message>
    <message>
        <source>Fiscal &amp; financier</source>
        <translation>Tax &amp; finance</translation>
    </message>
    <message>
        <source>Médical</source>
        <translation>Medical</translation>
    </message>
    <message>
        <source>Personnel</source>
        <translation>Personal</translation>
    </message>
    <message>
        <source>Professionnel</source>
        <translation>Work</translation>
    </message>
    <message>
        <source>Code source</source>
        <translation>Source code</translation>
    </message>
    <message>
        <source>Observer</source>
        <translation>Observe</translation>
    </message>
    <message>
        <source>Alerter</source>
        <translation>Alert</translation>
    </message>
    <message>
        <source>C</source>
        <translation>C</translation>
    </message>
    <message>
        <source>POSIX</source>
        <translation>POSIX</translation>
    </message>
    <message>
        <source>LANGUAGE</source>
        <translation>LANGUAGE</translation>
    </message>
    <message>
        <source>LANG</source>
        <translation>LANG</translation>
    </message>
    <message>
        <source>Llama-3.1-8B-Instruct-4bit</source>
        <translation>Llama-3.1-8B-Instruct-4bit</translation>
    </message>
    <message>
        <source>Mistral-7B-v0.3-4bit</source>
        <translation>Mistral-7B-v0.3-4bit</translation>
    </message>
    <message>
        <source>Qwen2.5-7B-4bit</source>
        <translation>Qwen2.5-7B-4bit</translation>
    </message>
    <message>
        <source>Apple Intelligence (système)</source>
        <translation>Apple Intelligence (system)</translation>
    </message>
    <message>
        <source>Les réglages enregistrés ne sont pas du JSON.</source>
        <translation>The saved settings are not JSON.</translation>
    </message>
    <message>
        <source>Les réglages enregistrés ne forment pas un objet JSON.</source>
        <translation>The saved settings do not form a JSON object.</translation>
    </message>
    <message>
        <source>Automatique</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>Clair</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Sombre</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Français</source>
        <translation>Français</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Silencieux</source>
        <translation>Silent</translation>
    </message>
    <message>
        <source>Visuel uniquement</source>
        <translation>Visual only</translation>
    </message>
    <message>
        <source>Visuel + son</source>
        <translation>Visual + sound</translation>
    </message>
    <message>
        <source>Désactivé</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Ollama</source>
        <translation>Ollama</translation>
    </message>
    <message>
        <source>MLX (Apple Silicon)</source>
        <translation>MLX (Apple Silicon)</translation>
    </message>
    <message>
        <source>Apple Foundation Models</source>
        <translation>Apple Foundation Models</translation>
    </message>
    <message>
        <source>Claude (Anthropic)</source>
        <translation>Claude (Anthropic)</translation>
    </message>
    <message>
        <source>ChatGPT (OpenAI)</source>
        <translation>ChatGPT (OpenAI)</translation>
    </message>
    <message>
        <source>Endpoint personnalisé</source>
        <translation>Custom endpoint</translation>
    </message>
    <message>
        <source>Erreur uniquement</source>
        <translation>Errors only</translation>
    </message>
    <message>
        <source>Erreur + avertissement</source>
        <translation>Errors + warnings</translation>
    </message>
    <message>
        <source>Info (recommandé)</source>
        <translation>Info (recommended)</translation>
    </message>
    <message>
        <source>Verbeux (debug)</source>
        <translation>Verbose (debug)</translation>
    </message>
    <message>
        <source>Automatisation</source>
        <translation>Automation</translation>
    </message>
    <message>
        <source>Accessibilité</source>
        <translation>Accessibility</translation>
    </message>
    <message>
        <source>Enregistrement de l'écran</source>
        <translation>Screen recording</translation>
    </message>
    <message>
        <source>Surveillance de la saisie</source>
        <translation>Input monitoring</translation>
    </message>
    <message>
        <source>Caméra</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>Calendrier</source>
        <translation>Calendar</translation>
    </message>
    <message>
        <source>Rappels</source>
        <translation>Reminders</translation>
    </message>
    <message>
        <source>Photos</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>Bureau</source>
        <translation>Desktop</translation>
    </message>
    <message>
        <source>Documents</source>
        <translation>Documents</translation>
    </message>
    <message>
        <source>Téléchargements</source>
        <translation>Downloads</translation>
    </message>
    <message>
        <source>(inconnu)</source>
        <translation>(unknown)</translation>
    </message>
    <message>
        <source>accordée</source>
        <translation>granted</translation>
    </message>
    <message>
        <source>refusée</source>
        <translation>denied</translation>
    </message>
    <message>
        <source>dossier de support impossible à créer</source>
        <translation>support folder cannot be created</translation>
    </message>
    <message>
        <source>date non représentable</source>
        <translation>date cannot be represented</translation>
    </message>
    <message>
        <source>refused(</source>
        <translation>refused(</translation>
    </message>
    <message>
        <source>L'emplacement de l'app est inconnu.</source>
        <translation>The app's location is unknown.</translation>
    </message>
    <message>
        <source>L'app est installée par un paquet : retirez-la avec le gestionnaire de paquets.</source>
        <translation>The app was installed by a package: remove it with the package manager.</translation>
    </message>
    <message>
        <source>Quorrin est désinstallé</source>
        <translation>Quorrin is uninstalled</translation>
    </message>
    <message>
        <source>Le système terminera le retrait de l'extension au prochain redémarrage de l'ordinateur. D'ici là, elle reste en marche mais ne reçoit plus de règles.</source>
        <translation>The system will finish removing the extension at the next restart. Until then, it keeps running but no longer receives rules.</translation>
    </message>
    <message>
        <source>Aucun service de notifications sur ce bureau (%@).</source>
        <translation>No notification service on this desktop (%@).</translation>
    </message>
    <message>
        <source>pas de bus de session</source>
        <translation>no session bus</translation>
    </message>
    <message>
        <source>aucun programme ne le fournit</source>
        <translation>no program provides it</translation>
    </message>
    <message>
        <source>Notify</source>
        <translation>Notify</translation>
    </message>
    <message>
        <source>Non enregistré</source>
        <translation>Not registered</translation>
    </message>
    <message>
        <source>En attente d'autorisation utilisateur</source>
        <translation>Waiting for user approval</translation>
    </message>
    <message>
        <source>Plist introuvable dans le bundle</source>
        <translation>Plist not found in the bundle</translation>
    </message>
    <message>
        <source>État inconnu (%lld)</source>
        <translation>Unknown state (%lld)</translation>
    </message>
    <message>
        <source>Règle introuvable.</source>
        <translation>Rule not found.</translation>
    </message>
    <message>
        <source>Zone sensible introuvable.</source>
        <translation>Sensitive zone not found.</translation>
    </message>
    <message>
        <source>Alerte introuvable.</source>
        <translation>Alert not found.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'est pas connecté.</source>
        <translation>The background service is not connected.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'a pas répondu à temps.</source>
        <translation>The background service did not answer in time.</translation>
    </message>
    <message>
        <source>Le service est occupé : la dernière lecture reste affichée.</source>
        <translation>The service is busy: the last reading stays on screen.</translation>
    </message>
    <message>
        <source>Réponse du service en arrière-plan invalide.</source>
        <translation>Invalid background service answer.</translation>
    </message>
    <message>
        <source>Connexion en cours</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Une règle de cet ordinateur (gestion par une organisation) interdit ce changement du service système.</source>
        <translation>A rule of this computer (managed by an organisation) forbids this change of the system service.</translation>
    </message>
    <message>
        <source>Le système n'a pas reçu l'autorisation demandée (fenêtre fermée, annulée, ou mot de passe non saisi). Recommencez et autorisez quand le système le demande.</source>
        <translation>The system did not receive the authorisation asked for (window closed, cancelled, or password not entered). Start again and authorise when asked.</translation>
    </message>
    <message>
        <source>Démonstration</source>
        <translation>Demonstration</translation>
    </message>
    <message>
        <source>autoriser toujours %@ dans %@</source>
        <translation>always allow %@ in %@</translation>
    </message>
    <message>
        <source>appliquée</source>
        <translation>applied</translation>
    </message>
    <message>
        <source>trop tard</source>
        <translation>too late</translation>
    </message>
    <message>
        <source>Bloquer l'accès aux clés SSH</source>
        <translation>Block access to SSH keys</translation>
    </message>
    <message>
        <source>Empêche toute lecture des fichiers dans ~/.ssh par n'importe quel assistant IA.</source>
        <translation>Prevents any AI assistant from reading the files in ~/.ssh.</translation>
    </message>
    <message>
        <source>Surveiller l'accès aux clés SSH</source>
        <translation>Monitor access to SSH keys</translation>
    </message>
    <message>
        <source>Blocage prévu pour toute lecture des fichiers dans ~/.ssh par un assistant IA ; pas encore actif.</source>
        <translation>Blocking planned for any read of the files in ~/.ssh by an AI assistant; not active yet.</translation>
    </message>
    <message>
        <source>Accès aux clés SSH</source>
        <translation>SSH key access</translation>
    </message>
    <message>
        <source>Alerte dès qu'une activité est détectée dans ~/.ssh.</source>
        <translation>Alert as soon as activity is detected in ~/.ssh.</translation>
    </message>
    <message>
        <source>Surveiller les clés SSH</source>
        <translation>Monitor SSH keys</translation>
    </message>
    <message>
        <source>Bloquer les identifiants cloud</source>
        <translation>Block cloud credentials</translation>
    </message>
    <message>
        <source>AWS, GCP, Azure credentials — bloqué pour tout assistant IA.</source>
        <translation>AWS, GCP, Azure credentials — blocked for any AI assistant.</translation>
    </message>
    <message>
        <source>Surveiller les identifiants cloud</source>
        <translation>Monitor cloud credentials</translation>
    </message>
    <message>
        <source>AWS, GCP, Azure : blocage prévu pour tout assistant IA ; pas encore actif.</source>
        <translation>AWS, GCP, Azure: blocking planned for any AI assistant; not active yet.</translation>
    </message>
    <message>
        <source>Confirmer écritures de fichiers exécutables</source>
        <translation>Confirm executable file writes</translation>
    </message>
    <message>
        <source>Demander confirmation avant qu'une IA n'écrive un fichier .py, .sh ou .js.</source>
        <translation>Ask for confirmation before an AI writes a .py, .sh or .js file.</translation>
    </message>
    <message>
        <source>Surveiller les écritures de fichiers exécutables</source>
        <translation>Monitor executable file writes</translation>
    </message>
    <message>
        <source>Confirmation prévue avant qu'une IA n'écrive un fichier .py, .sh ou .js ; pas encore active.</source>
        <translation>Confirmation planned before an AI writes a .py, .sh or .js file; not active yet.</translation>
    </message>
    <message>
        <source>Détection d'injection de prompt</source>
        <translation>Prompt injection detection</translation>
    </message>
    <message>
        <source>Bloque la navigation si une page contient des instructions cachées destinées à un agent IA.</source>
        <translation>Blocks browsing if a page holds hidden instructions aimed at an AI agent.</translation>
    </message>
    <message>
        <source>Blocage prévu de la navigation si une page contient des instructions cachées destinées à un agent IA ; pas encore actif.</source>
        <translation>Browsing block planned if a page holds hidden instructions aimed at an AI agent; not active yet.</translation>
    </message>
    <message>
        <source>~/.ssh/*</source>
        <translation>~/.ssh/*</translation>
    </message>
    <message>
        <source>Surveille les tentatives d'injection de prompt depuis du contenu externe.</source>
        <translation>Monitors prompt injection attempts from external content.</translation>
    </message>
    <message>
        <source>Appel MCP non vérifié</source>
        <translation>Unverified MCP call</translation>
    </message>
    <message>
        <source>Journalise tous les appels MCP, utile pour audit a posteriori.</source>
        <translation>Logs all MCP calls, useful for later audit.</translation>
    </message>
    <message>
        <source>~/.ssh</source>
        <translation>~/.ssh</translation>
    </message>
    <message>
        <source>Clés SSH</source>
        <translation>SSH keys</translation>
    </message>
    <message>
        <source>~/.aws</source>
        <translation>~/.aws</translation>
    </message>
    <message>
        <source>Identifiants AWS</source>
        <translation>AWS credentials</translation>
    </message>
    <message>
        <source>~/.config/gh</source>
        <translation>~/.config/gh</translation>
    </message>
    <message>
        <source>Token GitHub CLI</source>
        <translation>GitHub CLI token</translation>
    </message>
    <message>
        <source>~/Downloads</source>
        <translation>~/Downloads</translation>
    </message>
    <message>
        <source>~/Desktop</source>
        <translation>~/Desktop</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'a pas pu être joint : %@</source>
        <translation>The background service could not be reached: %@</translation>
    </message>
    <message>
        <source>Pas de réponse du service en arrière-plan.</source>
        <translation>No answer from the background service.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan ne répond pas (délai dépassé).</source>
        <translation>The background service does not answer (time-out).</translation>
    </message>
    <message>
        <source>la connexion n'est pas valide</source>
        <translation>the connection is not valid</translation>
    </message>
    <message>
        <source>la connexion a été interrompue</source>
        <translation>the connection was interrupted</translation>
    </message>
    <message>
        <source>la connexion a dépassé son délai</source>
        <translation>the connection timed out</translation>
    </message>
    <message>
        <source>il ne satisfait pas l'exigence de signature</source>
        <translation>it does not meet the signature requirement</translation>
    </message>
    <message>
        <source>le message n'a pas pu être traité</source>
        <translation>the message could not be processed</translation>
    </message>
    <message>
        <source>sa réponse n'a pas le type attendu</source>
        <translation>its answer does not have the expected type</translation>
    </message>
    <message>
        <source>Exigence de signature du service en arrière-plan rejetée</source>
        <translation>Background service signature requirement rejected</translation>
    </message>
    <message>
        <source>XPC (réel)</source>
        <translation>XPC (real)</translation>
    </message>
    <message>
        <source>XPC (simulé)</source>
        <translation>XPC (simulated)</translation>
    </message>
    <message>
        <source>Accordée, date inconnue</source>
        <translation>Granted, date unknown</translation>
    </message>
    <message>
        <source>Cette règle vient d'une autre version de Quorrin : elle reste désactivée.</source>
        <translation>This rule comes from another version of Quorrin: it stays turned off.</translation>
    </message>
    <message>
        <source>Enregistrement impossible</source>
        <translation>Could not save</translation>
    </message>
    <message>
        <source>Indiquez le dossier de la zone.</source>
        <translation>Enter the zone's folder.</translation>
    </message>
    <message>
        <source>L'autorisation n'a pas pu être enregistrée : %@.</source>
        <translation>The permission could not be saved: %@.</translation>
    </message>
    <message>
        <source>L'arrêt du service système s'est terminé avec un résultat inconnu : il tourne peut-être encore.</source>
        <translation>Stopping the system service ended with an unknown result: it may still be running.</translation>
    </message>
    <message>
        <source>Quorrin, erreur du service</source>
        <translation>Quorrin, service error</translation>
    </message>
    <message>
        <source>Quorrin, erreur du service, %lld critiques</source>
        <translation>Quorrin, service error, %lld critical</translation>
    </message>
    <message>
        <source>Une version plus récente du service système est déjà installée : cette copie de Quorrin ne la remplace pas.</source>
        <translation>A newer version of the system service is already installed: this copy of Quorrin does not replace it.</translation>
    </message>
    <message>
        <source>date de dernier accès non représentable</source>
        <translation>last access date cannot be represented</translation>
    </message>
    <message>
        <source>fichier illisible</source>
        <translation>unreadable file</translation>
    </message>
    <message>
        <source>la liste des exceptions est endommagée</source>
        <translation>the list of exceptions is damaged</translation>
    </message>
    <message>
        <source>le fichier des réglages de Protection est endommagé</source>
        <translation>the Protection settings file is damaged</translation>
    </message>
    <message>
        <source>le fichier des réglages de Protection est illisible</source>
        <translation>the Protection settings file is unreadable</translation>
    </message>
    <message>
        <source>le fichier endommagé n'a pas pu être mis de côté : </source>
        <translation>the damaged file could not be set aside: </translation>
    </message>
    <message>
        <source>texte non représentable (UTF-8 invalide)</source>
        <translation>text cannot be represented (invalid UTF-8)</translation>
    </message>
    <message>
        <source>trop de copies déjà gardées</source>
        <translation>too many copies already kept</translation>
    </message>
    <message>
        <source>« %@ » est trop large pour être bloqué : la Protection ne garde pas un dossier de ce niveau. Choisissez un dossier plus précis ou un autre niveau.</source>
        <translation>“%@” is too broad to be blocked: Protection does not guard a folder at this level. Choose a more precise folder or another level.</translation>
    </message>
    <message>
        <source>« %@ » n'est pas un dossier pris en charge : écrivez un chemin complet ou commençant par ~/.</source>
        <translation>“%@” is not a supported folder: write a full path or one starting with ~/.</translation>
    </message>
    <message>
        <source>Service non activé</source>
        <extracomment>The background service the user has not enabled, and Protection that asks.</extracomment>
        <translation>Service not turned on</translation>
    </message>
    <message>
        <source>Quorrin a été mis à jour.</source>
        <extracomment>The app's program replaced by an upgrade while a window is open.</extracomment>
        <translation>Quorrin has been updated.</translation>
    </message>
    <message>
        <source>Cette fenêtre est encore celle de la version précédente, à laquelle le service ne répond plus. Redémarrez Quorrin pour continuer.</source>
        <translation>This window still belongs to the previous version, which the service no longer answers. Restart Quorrin to go on.</translation>
    </message>
    <message>
        <source>Quorrin ne démarre pas : un dossier de ses réglages passe par un lien qu'il refuse. Un lien à vous, vers un dossier à vous que personne d'autre ne peut modifier, est suivi ; corrigez le lien puis relancez Quorrin.</source>
        <extracomment>A folder of the settings reached through a link the places' rule refuses.</extracomment>
        <translation>Quorrin does not start: a folder of its settings goes through a link it refuses. A link of yours, to a folder of yours that nobody else can change, is followed; fix the link, then start Quorrin again.</translation>
    </message>
    <message>
        <source>Service non activé.</source>
        <translation>Service not turned on.</translation>
    </message>
    <message>
        <source>Rien n'est observé tant que le service en arrière-plan n'est pas activé (Réglages, onglet Avancé).</source>
        <translation>Nothing is observed until the background service is turned on (Settings, Advanced tab).</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'est pas activé : rien n'est observé.</source>
        <translation>The background service is not turned on: nothing is observed.</translation>
    </message>
    <message>
        <source>Quorrin n'observe rien tant que le service en arrière-plan n'est pas activé : ni les changements de vos zones, ni les outils IA.</source>
        <translation>Quorrin observes nothing until the background service is turned on: neither the changes in your zones nor the AI tools.</translation>
    </message>
    <message>
        <source>Zones déclarées</source>
        <translation>Zones declared</translation>
    </message>
    <message>
        <source>%@ · PID %@ · actif depuis %@ s</source>
        <translation>%@ · PID %@ · up for %@ s</translation>
    </message>
    <message>
        <source>Zone déclarée</source>
        <translation>Zone declared</translation>
    </message>
    <message>
        <source>non surveillées pour l'instant</source>
        <translation>not watched for now</translation>
    </message>
    <message>
        <source>Les outils IA doivent vous demander l'accès aux zones au niveau Bloquer.</source>
        <translation>AI tools must ask you for access to the zones at the Block level.</translation>
    </message>
    <message>
        <source>Dans les zones au niveau Bloquer, Quorrin vous demande avant de laisser entrer un outil IA en ligne de commande, sauf ssh et ce que vous autorisez. Le reste de l'ordinateur n'est pas concerné.</source>
        <translation>In the zones at the Block level, Quorrin asks you before letting a command-line AI tool in, except ssh and what you allow. The rest of the computer is not concerned.</translation>
    </message>
    <message>
        <source>Base TCC introuvable</source>
        <extracomment>Texts of the daemon and of the platform that the app shows as they come, the separator between a scan's state and its reason, byte units and the decimal mark.</extracomment>
        <translation>TCC database not found</translation>
    </message>
    <message>
        <source>Accès complet au disque requis</source>
        <translation>Full Disk Access required</translation>
    </message>
    <message>
        <source>Analyse impossible</source>
        <translation>Scan not possible</translation>
    </message>
    <message>
        <source>Base TCC déplacée par macOS 27</source>
        <translation>TCC database moved by macOS 27</translation>
    </message>
    <message>
        <source>%1$@ : %2$@</source>
        <translation>%1$@: %2$@</translation>
    </message>
    <message>
        <source>%@ Ko</source>
        <translation>%@ KB</translation>
    </message>
    <message>
        <source>%@ Mo</source>
        <translation>%@ MB</translation>
    </message>
    <message>
        <source>%@ Go</source>
        <translation>%@ GB</translation>
    </message>
    <message>
        <source>%@ To</source>
        <translation>%@ TB</translation>
    </message>
    <message>
        <source>,</source>
        <translation>.</translation>
    </message>
    <message>
        <source>L'autorisation a été refusée (polkit).</source>
        <translation>The authorisation was refused (polkit).</translation>
    </message>
    <message>
        <source>Dans Réglages Système &gt; Général &gt; Ouverture et extensions, rubrique **Extensions**, autorisez Quorrin sur la ligne **Endpoint Security**.</source>
        <translation>In System Settings &gt; General &gt; Login Items &amp; Extensions, under **Extensions**, allow Quorrin on the **Endpoint Security** line.</translation>
    </message>
    <message>
        <source>Dans Confidentialité et sécurité &gt; Accès complet au disque, activez **la deuxième entrée Quorrin** : celle de l'extension, distincte de celle de l'app.</source>
        <translation>In Privacy &amp; Security &gt; Full Disk Access, turn on **the second Quorrin entry**: the extension's, separate from the app's.</translation>
    </message>
    <message>
        <source>Aucun agent d'authentification (polkit) ne tourne dans cette session : l'autorisation ne peut pas être demandée. Démarrez celui de votre bureau, ou lancez Quorrin en root (sudo ./run.sh).</source>
        <translation>No authentication agent (polkit) runs in this session: the authorisation cannot be asked for. Start your desktop's, or run Quorrin as root (sudo ./run.sh).</translation>
    </message>
    <message>
        <source>Installée</source>
        <extracomment>What is true of an item on this computer, and where it was found.</extracomment>
        <translation>Installed</translation>
    </message>
    <message>
        <source>Installée dans le navigateur</source>
        <translation>Installed in the browser</translation>
    </message>
    <message>
        <source>Vue en cours d'exécution</source>
        <translation>Seen running</translation>
    </message>
    <message>
        <source>Extension de navigateur</source>
        <translation>Browser extension</translation>
    </message>
    <message>
        <source>Outil en ligne de commande</source>
        <translation>Command-line tool</translation>
    </message>
    <message>
        <source>Éditeur de code</source>
        <translation>Code editor</translation>
    </message>
    <message>
        <source>Profil de navigateur</source>
        <translation>Browser profile</translation>
    </message>
    <message>
        <source>Dossier de configuration</source>
        <translation>Settings folder</translation>
    </message>
    <message>
        <source>Fichier de configuration</source>
        <translation>Configuration file</translation>
    </message>
    <message>
        <source>Programme en cours d'exécution</source>
        <translation>Running program</translation>
    </message>
    <message>
        <source>Entrée de bureau</source>
        <translation>Desktop entry</translation>
    </message>
    <message>
        <source>AppImage</source>
        <translation>AppImage</translation>
    </message>
    <message>
        <source>Flatpak</source>
        <translation>Flatpak</translation>
    </message>
    <message>
        <source>Snap</source>
        <translation>Snap</translation>
    </message>
    <message>
        <source>Programme</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>Paquet d'application</source>
        <translation>Application bundle</translation>
    </message>
    <message>
        <source>profil par défaut</source>
        <translation>default profile</translation>
    </message>
    <message>
        <source>%@ — %@</source>
        <translation>%@ — %@</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>Lecture incomplète : %@ — %@</source>
        <translation>Incomplete read: %@ — %@</translation>
    </message>
    <message>
        <source>Où Quorrin l'a trouvée</source>
        <translation>Where Quorrin found it</translation>
    </message>
    <message>
        <source>Identifiant de l'extension</source>
        <translation>Extension ID</translation>
    </message>
    <message>
        <source>Sites :</source>
        <translation>Sites:</translation>
    </message>
    <message>
        <source>Accès :</source>
        <translation>Access:</translation>
    </message>
    <message>
        <source>Ne demande l'accès à aucun site ni à vos onglets.</source>
        <translation>Asks for access to no site and none of your tabs.</translation>
    </message>
    <message>
        <source>Aucun serveur MCP lu pour cette application, mais la lecture des configurations MCP est incomplète : </source>
        <translation>No MCP server read for this app, but the MCP configurations could not all be read: </translation>
    </message>
    <message>
        <source>Inventaire non lu</source>
        <extracomment>Nothing read is not nothing found.</extracomment>
        <translation>Inventory not read</translation>
    </message>
    <message>
        <source>Le service en arrière-plan ne répond pas.</source>
        <translation>The background service is not answering.</translation>
    </message>
    <message>
        <source>Rien n'a été lu : le service en arrière-plan ne répond pas.</source>
        <translation>Nothing was read: the background service is not answering.</translation>
    </message>
    <message>
        <source>rien n'a été lu</source>
        <translation>nothing was read</translation>
    </message>
    <message>
        <source>Service arrêté.</source>
        <translation>Service stopped.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan de Quorrin ne répond pas : ni l'inventaire, ni les changements de vos zones ne sont lus tant qu'il ne tourne pas.</source>
        <translation>Quorrin's background service is not answering: neither the inventory nor the changes in your zones are read until it runs.</translation>
    </message>
    <message>
        <source>Démarrer le service</source>
        <translation>Start the service</translation>
    </message>
    <message>
        <source>sans surveillance pour l'instant</source>
        <translation>not watched for now</translation>
    </message>
    <message>
        <source>Au moins %lld assistant IA détecté</source>
        <translation>At least %lld AI assistant detected</translation>
    </message>
    <message>
        <source>Au moins %lld assistants IA détectés</source>
        <translation>At least %lld AI assistants detected</translation>
    </message>
    <message>
        <source>Certaines sources n'ont pas pu être lues entièrement.</source>
        <translation>Some sources could not be read in full.</translation>
    </message>
    <message>
        <source>sur au moins %lld applications détectées</source>
        <translation>out of at least %lld apps detected</translation>
    </message>
    <message>
        <source>Extensions de navigateur IA</source>
        <translation>AI browser extensions</translation>
    </message>
    <message>
        <source>critique</source>
        <extracomment>The CSV export: its header and severities.</extracomment>
        <translation>critical</translation>
    </message>
    <message>
        <source>avertissement</source>
        <translation>warning</translation>
    </message>
    <message>
        <source>information</source>
        <translation>information</translation>
    </message>
    <message>
        <source>Le service en arrière-plan de votre session (QuorrinDaemon) lit l'inventaire et observe vos zones. Une fois activé, il démarre avec votre session.</source>
        <extracomment>The background service in one account.</extracomment>
        <translation>Your session's background service (QuorrinDaemon) reads the inventory and watches your zones. Once turned on, it starts with your session.</translation>
    </message>
    <message>
        <source>Dernière lecture</source>
        <translation>Last reading</translation>
    </message>
    <message>
        <source>Relire maintenant</source>
        <translation>Read again now</translation>
    </message>
    <message>
        <source>Relire</source>
        <translation>Read again</translation>
    </message>
    <message>
        <source>Démarrage avec la session</source>
        <translation>Start with the session</translation>
    </message>
    <message>
        <source>Son entrée de démarrage automatique, dans les programmes de votre session.</source>
        <translation>Its autostart entry, among your session's programs.</translation>
    </message>
    <message>
        <source>Désactiver le service en arrière-plan</source>
        <translation>Turn off the background service</translation>
    </message>
    <message>
        <source>En marche</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>Les outils IA doivent vous demander</source>
        <extracomment>Protection that asks.</extracomment>
        <translation>AI tools must ask you</translation>
    </message>
    <message>
        <source>Demandé quand le mode Protection est actif</source>
        <translation>Asked while Protection mode is on</translation>
    </message>
    <message>
        <source>Un outil IA en ligne de commande qui veut y entrer vous est demandé (mode Protection actif), sauf ssh et ce que vous autorisez ; sans réponse, il est refusé. Les changements sont enregistrés comme critiques.</source>
        <translation>A command-line AI tool that wants in is asked of you (Protection mode on), except ssh and what you allow; without an answer it is refused. Changes are recorded as critical.</translation>
    </message>
    <message>
        <source>Quand le mode Protection sera actif, un outil IA en ligne de commande qui veut y entrer vous sera demandé. Les changements sont enregistrés comme critiques.</source>
        <translation>Once Protection mode is on, a command-line AI tool that wants in will be asked of you. Changes are recorded as critical.</translation>
    </message>
    <message>
        <source>%@ : profil non lu, ses extensions ne sont pas listées.</source>
        <translation>%@: profile not read, its extensions are not listed.</translation>
    </message>
    <message>
        <source>Zones sensibles protégées</source>
        <translation>Protected sensitive zones</translation>
    </message>
    <message>
        <source>En mode Protection, un outil IA qui veut lire ou modifier vos zones sensibles est refusé, ou attend votre réponse.</source>
        <translation>In Protection mode, an AI tool that wants to read or change your sensitive zones is refused, or waits for your answer.</translation>
    </message>
    <message>
        <source>En attente du service en arrière-plan</source>
        <translation>Waiting for the background service</translation>
    </message>
    <message>
        <source>En marche, sans démarrage avec la session</source>
        <translation>Running, without starting with the session</translation>
    </message>
    <message>
        <source>Programme introuvable</source>
        <translation>Program not found</translation>
    </message>
    <message>
        <source>Supprimé</source>
        <translation>Removed</translation>
    </message>
    <message>
        <source>Renommé</source>
        <translation>Renamed</translation>
    </message>
    <message>
        <source>La suppression et le renommage ont déjà eu lieu, et l'outil a été informé de leur réussite. « Refuser » les annule.</source>
        <translation>The removal and the rename have already happened, and the tool was told they succeeded. “Deny” undoes them.</translation>
    </message>
    <message>
        <source>La suppression a déjà eu lieu, et l'outil a été informé de sa réussite. « Refuser » remet le fichier en place.</source>
        <translation>The removal has already happened, and the tool was told it succeeded. “Deny” puts the file back.</translation>
    </message>
    <message>
        <source>Le renommage a déjà eu lieu, et l'outil a été informé de sa réussite. « Refuser » rend au fichier son nom.</source>
        <translation>The rename has already happened, and the tool was told it succeeded. “Deny” gives the file its name back.</translation>
    </message>
    <message>
        <source>« Pendant 1 heure » (jusqu'à %@) et « Toujours » (sans fin, avec le mot de passe de votre session) autorisent %@ dans toute la zone %@, en lecture seulement.</source>
        <translation>“For 1 hour” (until %@) and “Always” (without end, with your session password) allow %@ in the whole zone %@, for reading only.</translation>
    </message>
    <message>
        <source>« Pendant 1 heure » (jusqu'à %@) et « Toujours » (sans fin, avec le mot de passe de votre session) autorisent %@ dans toute la zone %@, en lecture et en écriture, sans suppression ni renommage.</source>
        <translation>“For 1 hour” (until %@) and “Always” (without end, with your session password) allow %@ in the whole zone %@, to read and write, without removing or renaming.</translation>
    </message>
    <message>
        <source>« Pendant 1 heure » (jusqu'à %@) et « Toujours » (sans fin, avec le mot de passe de votre session) autorisent %@ dans toute la zone %@, en lecture, écriture, suppression et renommage.</source>
        <translation>“For 1 hour” (until %@) and “Always” (without end, with your session password) allow %@ in the whole zone %@, to read, write, remove and rename.</translation>
    </message>
    <message>
        <source>Un fichier d'une zone marquée comme sensible a été créé, modifié, renommé ou supprimé par %@. Cet accès n'a pas été bloqué.</source>
        <translation>A file of a zone marked as sensitive was created, changed, renamed or removed by %@. This access was not blocked.</translation>
    </message>
    <message>
        <source>Mot de passe</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Rien n'a été lu : le service en arrière-plan n'est pas activé.</source>
        <translation>Nothing was read: the background service is not turned on.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan n'est pas activé.</source>
        <translation>The background service is not turned on.</translation>
    </message>
    <message>
        <source>Suppression refusée mais non défaite : %1$@ → %2$@</source>
        <translation>Removal refused but not undone: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Suppression refusée, non défaite</source>
        <translation>Removal refused, not undone</translation>
    </message>
    <message>
        <source>Renommage refusé mais non défait : %1$@ → %2$@</source>
        <translation>Rename refused but not undone: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Renommage refusé, non défait</source>
        <translation>Rename refused, not undone</translation>
    </message>
    <message>
        <source>Création refusée mais non défaite : %1$@ → %2$@</source>
        <translation>Creation refused but not undone: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Création refusée, non défaite</source>
        <translation>Creation refused, not undone</translation>
    </message>
    <message>
        <source>Changement refusé mais non défait : %1$@ → %2$@</source>
        <translation>Change refused but not undone: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Changement refusé, non défait</source>
        <translation>Change refused, not undone</translation>
    </message>
    <message>
        <source>Un outil IA a supprimé un fichier d'une zone protégée. Le système ne permet pas de l'en empêcher d'avance : Quorrin a refusé cette suppression mais n'a pas pu la défaire (par exemple un fichier créé puis supprimé aussitôt, dont rien n'était gardé, ou un dossier), le fichier n'est pas remis en place.</source>
        <translation>An AI tool removed a file of a protected zone. The system does not let it be stopped beforehand: Quorrin refused this removal but could not undo it (for example a file made then removed at once, of which nothing was kept, or a folder), the file is not put back.</translation>
    </message>
    <message>
        <source>Un outil IA a supprimé, renommé ou créé un fichier d'une zone protégée. Le système ne permet pas de l'en empêcher d'avance : Quorrin a refusé ce changement mais n'a pas pu le défaire, il reste tel que l'outil l'a laissé.</source>
        <translation>An AI tool removed, renamed or created a file of a protected zone. The system does not let it be stopped beforehand: Quorrin refused this change but could not undo it, it stays as the tool left it.</translation>
    </message>
    <message>
        <source>La suppression de ce fichier par %@ a été refusée mais n'a pas pu être défaite : il n'est pas remis en place. Le reste de son travail n'est pas touché.</source>
        <translation>The removal of this file by %@ was refused but could not be undone: it is not put back. The rest of its work is not touched.</translation>
    </message>
    <message>
        <source>Le changement de ce fichier par %@ a été refusé mais n'a pas pu être défait. Le reste de son travail n'est pas touché.</source>
        <translation>The change of this file by %@ was refused but could not be undone. The rest of its work is not touched.</translation>
    </message>
    <message>
        <source>Suppression refusée, fichier remis en place : %1$@ → %2$@</source>
        <translation>Removal refused, file put back: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Suppression refusée, fichier remis en place</source>
        <translation>Removal refused, file put back</translation>
    </message>
    <message>
        <source>Renommage refusé, fichier remis en place : %1$@ → %2$@</source>
        <translation>Rename refused, file put back: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Renommage refusé, fichier remis en place</source>
        <translation>Rename refused, file put back</translation>
    </message>
    <message>
        <source>Création refusée, fichier retiré : %1$@ → %2$@</source>
        <translation>Creation refused, file taken away: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Création refusée, fichier retiré</source>
        <translation>Creation refused, file taken away</translation>
    </message>
    <message>
        <source>Changement refusé et défait : %1$@ → %2$@</source>
        <translation>Change refused and undone: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Changement refusé et défait</source>
        <translation>Change refused and undone</translation>
    </message>
    <message>
        <source>Lecture refusée faute de réponse à temps : %1$@ → %2$@</source>
        <translation>Read refused, no answer in time: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Accès refusé faute de réponse à temps : %1$@ → %2$@</source>
        <translation>Access refused, no answer in time: %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Refusé faute de réponse à temps</source>
        <translation>Refused, no answer in time</translation>
    </message>
    <message>
        <source>Lecture refusée (mode Protection) : %1$@ → %2$@</source>
        <translation>Read refused (Protection mode): %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Écriture refusée (mode Protection) : %1$@ → %2$@</source>
        <translation>Write refused (Protection mode): %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Création refusée (mode Protection) : %1$@ → %2$@</source>
        <translation>Creation refused (Protection mode): %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Suppression refusée (mode Protection) : %1$@ → %2$@</source>
        <translation>Removal refused (Protection mode): %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Renommage refusé (mode Protection) : %1$@ → %2$@</source>
        <translation>Rename refused (Protection mode): %1$@ → %2$@</translation>
    </message>
    <message>
        <source>Lien vers %1$@ : %2$@ → %3$@</source>
        <translation>Link to %1$@: %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Un outil IA a supprimé, renommé ou créé un fichier d'une zone protégée. Le système ne permet pas de l'en empêcher d'avance : Quorrin a refusé ce changement et l'a défait, le fichier est de nouveau tel qu'il était.</source>
        <translation>An AI tool removed, renamed or created a file in a protected zone. The system gives no way to stop it beforehand: Quorrin refused the change and undid it, the file is as it was.</translation>
    </message>
    <message>
        <source>Un outil IA a voulu accéder à un fichier d'une zone protégée. Personne n'a répondu à la question à temps : l'accès a été refusé, le fichier n'a été ni lu ni changé.</source>
        <translation>An AI tool wanted to access a file in a protected zone. Nobody answered the question in time: the access was refused, the file was neither read nor changed.</translation>
    </message>
    <message>
        <source>%@ et %@ détectées</source>
        <translation>%@ and %@ detected</translation>
    </message>
    <message>
        <source>%lld application</source>
        <translation>%lld app</translation>
    </message>
    <message>
        <source>%lld extension de navigateur</source>
        <translation>%lld browser extension</translation>
    </message>
    <message>
        <source>%lld extensions de navigateur</source>
        <translation>%lld browser extensions</translation>
    </message>
    <message>
        <source>%lld extension de navigateur détectée</source>
        <translation>%lld browser extension detected</translation>
    </message>
    <message>
        <source>%lld extensions de navigateur détectées</source>
        <translation>%lld browser extensions detected</translation>
    </message>
    <message>
        <source>%lld application détectée</source>
        <translation>%lld app detected</translation>
    </message>
    <message>
        <source>%lld applications détectées</source>
        <translation>%lld apps detected</translation>
    </message>
    <message>
        <source>Aucun assistant IA détecté</source>
        <translation>No AI assistant detected</translation>
    </message>
    <message>
        <source>Aucun assistant IA détecté dans ce qui a pu être lu</source>
        <translation>No AI assistant detected in what could be read</translation>
    </message>
    <message>
        <source>au moins %lld</source>
        <translation>at least %lld</translation>
    </message>
    <message>
        <source>depuis le %@ à %@</source>
        <translation>since %@ at %@</translation>
    </message>
    <message>
        <source>aucun événement dans le journal</source>
        <translation>no event in the journal</translation>
    </message>
    <message>
        <source>au moins</source>
        <translation>at least</translation>
    </message>
    <message>
        <source>Nombre d'alertes par heure et par gravité, sur les 48 dernières heures : aucune alerte plus ancienne sur %@</source>
        <translation>Number of alerts per hour and severity, over the last 48 hours: no older alert in %@</translation>
    </message>
    <message>
        <source>Commande : %@</source>
        <translation>Command: %@</translation>
    </message>
    <message>
        <source>Adresse : %@</source>
        <translation>Address: %@</translation>
    </message>
    <message>
        <source>Lancement inconnu</source>
        <translation>Unknown launch</translation>
    </message>
    <message>
        <source>Déclaré dans %@</source>
        <translation>Declared in %@</translation>
    </message>
    <message>
        <source>tous les sites</source>
        <translation>all sites</translation>
    </message>
    <message>
        <source>tous les sites en https</source>
        <translation>all https sites</translation>
    </message>
    <message>
        <source>tous les sites en http</source>
        <translation>all http sites</translation>
    </message>
    <message>
        <source>Tout ce que Quorrin a trouvé sur cet ordinateur</source>
        <translation>Everything Quorrin found on this computer</translation>
    </message>
    <message>
        <source>Les assistants en cours d'exécution</source>
        <translation>The assistants running now</translation>
    </message>
    <message>
        <source>Les assistants de risque élevé ou critique</source>
        <translation>The assistants of high or critical risk</translation>
    </message>
    <message>
        <source>Intégrations IA cachées : des apps ordinaires avec une IA intégrée (Word avec Copilot, Photoshop avec Firefly…)</source>
        <translation>Hidden AI integrations: ordinary apps with built-in AI (Word with Copilot, Photoshop with Firefly…)</translation>
    </message>
    <message>
        <source>Aucun assistant IA ne correspond à « %@ ».</source>
        <translation>No AI assistant matches “%@”.</translation>
    </message>
    <message>
        <source>Aucun assistant IA de ce filtre ne correspond à « %@ ».</source>
        <translation>No AI assistant of this filter matches “%@”.</translation>
    </message>
    <message>
        <source>Aucun assistant IA en cours d'exécution.</source>
        <translation>No AI assistant is running.</translation>
    </message>
    <message>
        <source>Aucun assistant IA de risque élevé ou critique.</source>
        <translation>No AI assistant of high or critical risk.</translation>
    </message>
    <message>
        <source>Aucune intégration IA cachée : aucune app ordinaire avec une IA intégrée (Word avec Copilot, Photoshop avec Firefly…) n'a été trouvée.</source>
        <translation>No hidden AI integration: no ordinary app with built-in AI (Word with Copilot, Photoshop with Firefly…) was found.</translation>
    </message>
    <message>
        <source>%1$@ (%2$@)</source>
        <translation>%1$@ (%2$@)</translation>
    </message>
    <message>
        <source>applications</source>
        <translation>apps</translation>
    </message>
    <message>
        <source>au moins %@</source>
        <translation>at least %@</translation>
    </message>
    <message>
        <source>%1$@ autorisée par vous (une fois) : %2$@ → %3$@</source>
        <translation>%1$@ allowed by you (once): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Autorisé par vous (une fois)</source>
        <translation>Allowed by you (once)</translation>
    </message>
    <message>
        <source>%1$@ autorisée par vous (pendant 1 heure) : %2$@ → %3$@</source>
        <translation>%1$@ allowed by you (for 1 hour): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Autorisé par vous (pendant 1 heure)</source>
        <translation>Allowed by you (for 1 hour)</translation>
    </message>
    <message>
        <source>%1$@ autorisée par vous (toujours) : %2$@ → %3$@</source>
        <translation>%1$@ allowed by you (always): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Autorisé par vous (toujours)</source>
        <translation>Allowed by you (always)</translation>
    </message>
    <message>
        <source>%1$@ autorisée par votre réponse : %2$@ → %3$@</source>
        <translation>%1$@ allowed by your answer: %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Autorisé par votre réponse</source>
        <translation>Allowed by your answer</translation>
    </message>
    <message>
        <source>%1$@ autorisée par votre permission : %2$@ → %3$@</source>
        <translation>%1$@ allowed by your permission: %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Autorisé par votre permission</source>
        <translation>Allowed by your permission</translation>
    </message>
    <message>
        <source>%1$@ autorisée : %2$@ → %3$@</source>
        <translation>%1$@ allowed: %2$@ → %3$@</translation>
    </message>
    <message>
        <source>%1$@ refusée par vous : %2$@ → %3$@</source>
        <translation>%1$@ refused by you: %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Refusé par vous</source>
        <translation>Refused by you</translation>
    </message>
    <message>
        <source>%1$@ refusée (Quorrin fermé avant votre réponse) : %2$@ → %3$@</source>
        <translation>%1$@ refused (Quorrin closed before your answer): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Refusé : Quorrin a été fermé</source>
        <translation>Refused: Quorrin was closed</translation>
    </message>
    <message>
        <source>%1$@ refusée (votre réponse est arrivée trop tard) : %2$@ → %3$@</source>
        <translation>%1$@ refused (your answer came too late): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Refusé : réponse arrivée trop tard</source>
        <translation>Refused: the answer came too late</translation>
    </message>
    <message>
        <source>%1$@ refusée (l'app ne répondait plus) : %2$@ → %3$@</source>
        <translation>%1$@ refused (the app no longer answered): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>%1$@ refusée (Quorrin a redémarré avant votre réponse) : %2$@ → %3$@</source>
        <translation>%1$@ refused (Quorrin restarted before your answer): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Refusé : Quorrin a redémarré avant votre réponse</source>
        <translation>Refused: Quorrin restarted before your answer</translation>
    </message>
    <message>
        <source>%1$@ refusée (Protection arrêtée avant votre réponse) : %2$@ → %3$@</source>
        <translation>%1$@ refused (Protection stopped before your answer): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Refusé : Protection arrêtée avant votre réponse</source>
        <translation>Refused: Protection stopped before your answer</translation>
    </message>
    <message>
        <source>Refusé : l'app ne répondait plus</source>
        <translation>Refused: the app no longer answered</translation>
    </message>
    <message>
        <source>%1$@ refusée (Quorrin n'était pas ouvert pour vous demander) : %2$@ → %3$@</source>
        <translation>%1$@ refused (Quorrin was not open to ask you): %2$@ → %3$@</translation>
    </message>
    <message>
        <source>Refusé : Quorrin n'était pas ouvert</source>
        <translation>Refused: Quorrin was not open</translation>
    </message>
    <message>
        <source>Modification du nom</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Opération</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>%@ a accédé à un fichier d'une zone protégée avec votre accord : %@.</source>
        <translation>%@ accessed a file of a protected zone with your consent: %@.</translation>
    </message>
    <message>
        <source>votre réponse</source>
        <translation>your answer</translation>
    </message>
    <message>
        <source>Un outil IA a voulu accéder à un fichier d'une zone protégée, et %@ : l'accès a été refusé, le fichier n'a été ni lu ni changé.</source>
        <translation>An AI tool tried to access a file of a protected zone, and %@: the access was refused, the file was neither read nor changed.</translation>
    </message>
    <message>
        <source>votre réponse « Autoriser une fois »</source>
        <translation>your answer “Allow once”</translation>
    </message>
    <message>
        <source>votre réponse « Pendant 1 heure »</source>
        <translation>your answer “For 1 hour”</translation>
    </message>
    <message>
        <source>votre réponse « Toujours »</source>
        <translation>your answer “Always”</translation>
    </message>
    <message>
        <source>une réponse que vous veniez de donner</source>
        <translation>an answer you had just given</translation>
    </message>
    <message>
        <source>une permission que vous avez accordée, que les Réglages permettent de retirer</source>
        <translation>a permission you granted, which Settings can remove</translation>
    </message>
    <message>
        <source>vous avez refusé</source>
        <translation>you refused</translation>
    </message>
    <message>
        <source>personne n'a répondu à temps</source>
        <translation>nobody answered in time</translation>
    </message>
    <message>
        <source>votre réponse est arrivée après la fin de la question</source>
        <translation>your answer came after the question had ended</translation>
    </message>
    <message>
        <source>Quorrin a été fermé avant votre réponse</source>
        <translation>Quorrin was closed before your answer</translation>
    </message>
    <message>
        <source>Quorrin a redémarré avant votre réponse</source>
        <translation>Quorrin restarted before your answer</translation>
    </message>
    <message>
        <source>la Protection s'est arrêtée avant votre réponse</source>
        <translation>Protection stopped before your answer</translation>
    </message>
    <message>
        <source>l'app ne répondait plus à la question</source>
        <translation>the app no longer answered the question</translation>
    </message>
    <message>
        <source>Quorrin n'était pas ouvert pour vous le demander</source>
        <translation>Quorrin was not open to ask you</translation>
    </message>
    <message>
        <source>%@ a été empêché d'accéder à ce fichier : %@. Le reste de son travail n'est pas touché.</source>
        <translation>%@ was prevented from accessing this file: %@. The rest of its work is untouched.</translation>
    </message>
    <message>
        <source>%@ et %lld autre(s)</source>
        <translation>%@ and %lld other(s)</translation>
    </message>
    <message>
        <source>Une demande d'accès attend votre réponse</source>
        <translation>An access request is waiting for your answer</translation>
    </message>
    <message>
        <source>Quitter Quorrin refuse les %lld demande(s) en attente : l'outil IA n'aura pas accès au fichier. Répondez d'abord pour l'autoriser.</source>
        <translation>Quitting Quorrin refuses the %lld waiting request(s): the AI tool will not get the file. Answer first to allow it.</translation>
    </message>
    <message>
        <source>Quitter et refuser</source>
        <translation>Quit and refuse</translation>
    </message>
    <message>
        <source>Répondre d'abord</source>
        <translation>Answer first</translation>
    </message>
    <message>
        <source>Votre permission pour %@ n'a pas pu être enregistrée : %@.</source>
        <translation>Your permission for %@ could not be saved: %@.</translation>
    </message>
    <message>
        <source>Votre réponse n'a pas atteint à temps la demande d'accès de %@ : cet accès a été refusé. Votre permission est enregistrée : %@ peut accéder à %@ (%@).</source>
        <translation>Your answer did not reach %@'s access request in time: that access was refused. Your permission is saved: %@ can access %@ (%@).</translation>
    </message>
    <message>
        <source>Votre réponse n'a pas atteint à temps la demande d'accès de %@ : cet accès a été refusé.</source>
        <translation>Your answer did not reach %@'s access request in time: that access was refused.</translation>
    </message>
    <message>
        <source>%@ a supprimé un fichier d'une zone protégée</source>
        <translation>%@ removed a file of a protected zone</translation>
    </message>
    <message>
        <source>%@ a supprimé des fichiers d'une zone protégée</source>
        <translation>%@ removed files of a protected zone</translation>
    </message>
    <message>
        <source>%@ a renommé un fichier d'une zone protégée</source>
        <translation>%@ renamed a file of a protected zone</translation>
    </message>
    <message>
        <source>%@ a renommé des fichiers d'une zone protégée</source>
        <translation>%@ renamed files of a protected zone</translation>
    </message>
    <message>
        <source>%@ a supprimé et renommé des fichiers d'une zone protégée</source>
        <translation>%@ removed and renamed files of a protected zone</translation>
    </message>
    <message>
        <source>Programme inconnu · zone %@</source>
        <translation>Unknown program · zone %@</translation>
    </message>
    <message>
        <source>%lld autre(s) demande(s) en attente · refusée(s) dans %lld s sans réponse</source>
        <translation>%lld other request(s) waiting · refused in %lld s without an answer</translation>
    </message>
    <message>
        <source>%lld événements perdus</source>
        <translation>%lld events lost</translation>
    </message>
    <message>
        <source>Usage : Quorrin [--help | --version]
Ouvre la fenêtre de Quorrin et son icône dans la barre des menus (une session graphique est
nécessaire) ; s'il est déjà ouvert, met sa fenêtre au premier plan. Les options de Qt
(-platform, -style…) sont acceptées.
  -h, --help   affiche cette aide
  --version    affiche la version
Voir Quorrin(1).
</source>
        <extracomment>The app's --help, printed before any window opens.</extracomment>
        <translation>Usage: Quorrin [--help | --version]
Opens Quorrin's window and its tray icon (a graphical session is needed); if it is
already open, brings its window to the front. Qt's options (-platform, -style…) are
accepted.
  -h, --help   prints this help
  --version    prints the version
See Quorrin(1).
</translation>
    </message>
    <message>
        <source>Le service en arrière-plan répond, mais l'identification des programmes est désactivée : l'origine des changements reste inconnue et le mode Protection ne bloque rien.</source>
        <translation>The background service answers, but program identification is turned off: the origin of changes stays unknown and Protection mode blocks nothing.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan répond ; l'identification des programmes attend votre accord. D'ici là, le mode Protection ne bloque rien.</source>
        <translation>The background service answers; program identification is waiting for your approval. Until then, Protection mode blocks nothing.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan répond, mais ne joint pas le service système : l'origine des changements reste inconnue et le mode Protection ne bloque rien.</source>
        <translation>The background service answers, but does not reach the system service: the origin of changes stays unknown and Protection mode blocks nothing.</translation>
    </message>
    <message>
        <source>Le service en arrière-plan répond ; son lien avec le service système n'est pas encore confirmé.</source>
        <translation>The background service answers; its link with the system service is not confirmed yet.</translation>
    </message>
    <message>
        <source>Gravité de son alerte : la liste des serveurs SSH connus change à chaque première connexion à un hôte, son alerte est une information.</source>
        <translation>Severity of its alert: the list of known SSH servers changes at each first connection to a host, so its alert is for information.</translation>
    </message>
    <message>
        <source>Gravité de son alerte : elle vient du type de changement et des règles actives qui couvrent ce chemin (une règle de priorité critique la relève).</source>
        <translation>Severity of its alert: it comes from the kind of change and the active rules that cover this path (a rule of critical priority raises it).</translation>
    </message>
    <message>
        <source>Le service système de Quorrin tourne, mais le service en arrière-plan n'est pas en marche : rien ne lui transmet vos zones, l'origine des changements reste inconnue et le mode Protection ne bloque rien.</source>
        <translation>Quorrin's system service is running, but the background service is not: nothing hands it your zones, the origin of changes stays unknown and Protection mode blocks nothing.</translation>
    </message>
    <message>
        <source>Configuration incomplète : %lld étape à faire plus tard</source>
        <translation>Set-up incomplete: %lld step to do later</translation>
    </message>
    <message>
        <source>Configuration incomplète : %lld étapes à faire plus tard</source>
        <translation>Set-up incomplete: %lld steps to do later</translation>
    </message>
    <message>
        <source>sur %lld application détectée</source>
        <translation>out of %lld app detected</translation>
    </message>
    <message>
        <source>sur au moins %lld application détectée</source>
        <translation>out of at least %lld app detected</translation>
    </message>
    <message>
        <source>Quorrin ne garde que les événements récents : il n'y a pas encore de série sur 7 jours à tracer.</source>
        <translation>Quorrin keeps only recent events: there is no 7-day series to draw yet.</translation>
    </message>
    <message>
        <source>Alerter · sans règle</source>
        <translation>Alert · no rule</translation>
    </message>
    <message>
        <source>%lld sans règle active : aucune alerte</source>
        <translation>%lld without an active rule: no alert</translation>
    </message>
    <message>
        <source>Les changements sont enregistrés comme avertissements, mais aucune règle active ne couvre cette zone : ils ne donnent pas d'alerte. Une règle qui la couvre signalera aussi ceux déjà enregistrés. Aucun blocage.</source>
        <translation>Changes are recorded as warnings, but no active rule covers this zone: they give no alert. A rule covering it will also report those already recorded. No blocking.</translation>
    </message>
    <message>
        <source>Les changements sont enregistrés ; seuls ceux des chemins que couvre une règle active sont signalés par une alerte dans le tableau de bord. Une notification système n'est envoyée que pour les alertes critiques. Aucun blocage.</source>
        <translation>Changes are recorded; only those on paths an active rule covers are reported by an alert on the dashboard. A system notification is sent for critical alerts only. No blocking.</translation>
    </message>
</context>
</TS>
